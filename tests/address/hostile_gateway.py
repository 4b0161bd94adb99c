#!/usr/bin/python3
"""A gateway that misbehaves on purpose, in the router namespace in miniupnpd's place (stop it
first): it answers SSDP searches and serves what MODE says.

usage: hostile_gateway.py MODE LAN_ADDRESS STATE_DIR

MODE
  endless              the description is an endless chunked body
  trickle-description  the description comes one byte every 2 s
  trickle-soap         a good description; the SOAP answer comes one byte every 2 s
  huge-description     the description is 1 GiB, without a length, until the client leaves
  huge-soap            a good description; the SOAP answer announces 1 GiB and sends it
  silent               16 devices (LAN_ADDRESS + 100 to + 115, added to the LAN interface)
                       answer the search; none ever answers the description request
  private-soap         a good description; the SOAP answer is the private 10.0.0.1
  refuse-subscribe     a good gateway whose SOAP answer is STATE_DIR/address (198.20.77.1
                       when missing), refusing every subscription (501)
  garbage-events       the same gateway, granting subscriptions; after the first, it sends the
                       callback garbage (random bytes, a 1 GiB NOTIFY, a trickled one, a wrong
                       SID, 40 connections at once, a chunked one) and NAT-PMP announcements of
                       random bytes, then writes STATE_DIR/garbage-sent. When STATE_DIR/change
                       appears, its text becomes the address and a good NOTIFY names it.
Each request is written to STATE_DIR/requests, one line "METHOD PATH" each."""
import os, random, socket, struct, sys, threading, time

mode, lan, state = sys.argv[1], sys.argv[2], sys.argv[3]
PORT = 5000
lock = threading.Lock()
subscribers = []  # (callback host, port, path, sid)

def note(line):
    with lock:
        with open(os.path.join(state, "requests"), "a") as f:
            f.write(line + "\n")

def address():
    try:
        return open(os.path.join(state, "address")).read().strip()
    except OSError:
        return "198.20.77.1"

def description(host):
    return ("<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
            "<deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>"
            "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>"
            "<deviceList><device><deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1"
            "</deviceType><serviceList><service><serviceType>"
            "urn:schemas-upnp-org:service:WANIPConnection:1</serviceType><controlURL>/ctl/IPConn"
            "</controlURL><eventSubURL>/evt/IPConn</eventSubURL></service></serviceList></device>"
            "</deviceList></device></deviceList></device></root>").encode()

def soap(addr):
    return ("<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
            "<s:Body><u:GetExternalIPAddressResponse xmlns:u=\"urn:schemas-upnp-org:service:"
            "WANIPConnection:1\"><NewExternalIPAddress>%s</NewExternalIPAddress>"
            "</u:GetExternalIPAddressResponse></s:Body></s:Envelope>" % addr).encode()

def read_request(c):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = c.recv(4096)
        if not chunk:
            return None, {}, b""
        data += chunk
    head, body = data.split(b"\r\n\r\n", 1)
    lines = head.decode("latin-1").split("\r\n")
    headers = {}
    for line in lines[1:]:
        if ":" in line:
            k, v = line.split(":", 1)
            headers[k.strip().upper()] = v.strip()
    n = int(headers.get("CONTENT-LENGTH", "0") or 0)
    while len(body) < n:
        chunk = c.recv(4096)
        if not chunk:
            break
        body += chunk
    return lines[0], headers, body

def answer(c, status, body=b"", extra=""):
    c.sendall(("HTTP/1.1 %s\r\nContent-Type: text/xml\r\nConnection: close\r\n%s"
               "Content-Length: %d\r\n\r\n" % (status, extra, len(body))).encode() + body)

def trickle(c, head, body):
    c.sendall(head)
    for b in body:
        c.sendall(bytes([b]))
        time.sleep(2)

def stream_forever(c, head, piece=b"x" * 65536, total=1 << 30):
    c.sendall(head)
    sent = 0
    while sent < total:
        c.sendall(piece)
        sent += len(piece)

def serve_one(c, host):
    try:
        c.settimeout(600)
        line, headers, body = read_request(c)
        if not line:
            return
        method, path = line.split(" ")[:2]
        note(method + " " + path)
        if method == "GET" and mode == "endless":
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nTransfer-Encoding: chunked\r\n\r\n")
            chunk = b"%x\r\n%s\r\n" % (65536, b"<a>" * 21845 + b"x")
            while True:
                c.sendall(chunk)
        elif method == "GET" and mode == "trickle-description":
            d = description(host)
            trickle(c, b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(d), d)
        elif method == "GET" and mode == "huge-description":
            stream_forever(c, b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n")
        elif method == "GET" and mode == "silent":
            time.sleep(600)
        elif method == "GET":
            answer(c, "200 OK", description(host))
        elif method == "POST" and mode == "trickle-soap":
            s = soap(address())
            trickle(c, b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(s), s)
        elif method == "POST" and mode == "huge-soap":
            stream_forever(c, b"HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n")
        elif method == "POST":
            answer(c, "200 OK", soap("10.0.0.1" if mode == "private-soap" else address()))
        elif method == "SUBSCRIBE" and mode == "garbage-events" and "CALLBACK" in headers:
            sid = "uuid:hostile-%d" % random.randrange(1 << 30)
            answer(c, "200 OK", b"", "SID: %s\r\nTIMEOUT: Second-1800\r\n" % sid)
            url = headers["CALLBACK"].strip("<>")[len("http://"):]
            hostport, _, cpath = url.partition("/")
            chost, _, cport = hostport.partition(":")
            sub = (chost, int(cport), "/" + cpath, sid)
            with lock:
                first = not subscribers
                subscribers.append(sub)
            if first:
                threading.Thread(target=garbage, args=(sub,), daemon=True).start()
        elif method == "SUBSCRIBE" and mode == "garbage-events":
            answer(c, "200 OK", b"", "SID: %s\r\nTIMEOUT: Second-1800\r\n" % headers.get("SID", ""))
        elif method == "SUBSCRIBE":
            answer(c, "501 Not Implemented")
        else:
            answer(c, "200 OK")
    except OSError:
        pass
    finally:
        c.close()

def http(host):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((host, PORT))
    s.listen(64)
    while True:
        c, _ = s.accept()
        threading.Thread(target=serve_one, args=(c, host), daemon=True).start()

def ssdp(hosts):
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(lan)))
    senders = {}
    for h in hosts:
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind((h, 0))
        senders[h] = u
    while True:
        data, peer = s.recvfrom(2048)
        if not data.startswith(b"M-SEARCH"):
            continue
        for h in hosts:
            senders[h].sendto(("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                               "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                               "USN: uuid:hostile-%s::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                               "LOCATION: http://%s:%d/rootDesc.xml\r\n\r\n" % (h, h, PORT)).encode(), peer)

def notify_request(sub, sid, body, seq, extra=""):
    host, port, path, _ = sub
    return (("NOTIFY %s HTTP/1.1\r\nHost: %s:%d\r\nContent-Type: text/xml\r\nNT: upnp:event\r\n"
             "NTS: upnp:propchange\r\nSID: %s\r\nSEQ: %d\r\n%sContent-Length: %d\r\n\r\n")
            % (path, host, port, sid, seq, extra, len(body))).encode() + body

def event_body(addr):
    return ("<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\"><e:property>"
            "<ExternalIPAddress>%s</ExternalIPAddress></e:property></e:propertyset>" % addr).encode()

def connect(sub):
    c = socket.create_connection((sub[0], sub[1]), timeout=5)
    return c

def send_and_close(sub, data, wait_answer=True):
    try:
        c = connect(sub)
        c.sendall(data)
        if wait_answer:
            c.settimeout(5)
            c.recv(256)
        c.close()
    except OSError:
        pass

def garbage(sub):
    time.sleep(0.5)
    sid = sub[3]
    body = event_body(address())
    send_and_close(sub, notify_request(sub, sid, body, 0))
    send_and_close(sub, os.urandom(3000))
    send_and_close(sub, notify_request(sub, "uuid:not-yours", event_body("203.0.113.66"), 1))
    send_and_close(sub, notify_request(sub, sid, event_body("127.0.0.1"), 2))
    send_and_close(sub, notify_request(sub, sid, event_body("192.168.77.99"), 3))
    chunked = notify_request(sub, sid, b"", 4).replace(b"Content-Length: 0", b"Transfer-Encoding: chunked")
    send_and_close(sub, chunked + b"5\r\nhello\r\n0\r\n\r\n")
    # 1 GiB announced and sent until the listener hangs up.
    try:
        c = connect(sub)
        c.sendall(notify_request(sub, sid, b"", 5).replace(b"Content-Length: 0", b"Content-Length: 1073741824"))
        for _ in range(1 << 14):
            c.sendall(b"<" * 65536)
    except OSError:
        pass
    # A NOTIFY trickled byte by byte, and 40 connections at once that say nothing.
    def trickled():
        try:
            c = connect(sub)
            for b in notify_request(sub, sid, event_body("198.20.55.5"), 6):
                c.sendall(bytes([b]))
                time.sleep(0.2)
        except OSError:
            pass
    threading.Thread(target=trickled, daemon=True).start()
    idle = []
    for _ in range(40):
        try:
            idle.append(connect(sub))
        except OSError:
            pass
    # NAT-PMP announcements of random bytes from the gateway's NAT-PMP port.
    a = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    a.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    a.bind((lan, 5351))
    a.setsockopt(socket.IPPROTO_IP, socket.IP_MULTICAST_IF, socket.inet_aton(lan))
    for _ in range(200):
        a.sendto(os.urandom(random.randrange(1, 40)), ("224.0.0.1", 5350))
    a.sendto(bytes([0, 128, 0, 0, 0, 0, 0, 1]) + socket.inet_aton("127.0.0.1"), ("224.0.0.1", 5350))
    time.sleep(3)
    for c in idle:
        c.close()
    open(os.path.join(state, "garbage-sent"), "w").close()
    change = os.path.join(state, "change")
    while not os.path.exists(change):
        time.sleep(0.05)
    time.sleep(0.1)
    new = open(change).read().strip()
    with open(os.path.join(state, "address"), "w") as f:
        f.write(new)
    send_and_close(sub, notify_request(sub, sid, event_body(new), 7))

hosts = [lan]
if mode == "silent":
    base = lan.rsplit(".", 1)
    hosts = ["%s.%d" % (base[0], int(base[1]) + 100 + i) for i in range(16)]
    for h in hosts:
        os.system("ip addr add %s/24 dev lan0 2>/dev/null" % h)
for h in hosts:
    threading.Thread(target=http, args=(h,), daemon=True).start()
threading.Thread(target=ssdp, args=(hosts,), daemon=True).start()
time.sleep(0.2)
print("ready", flush=True)
while True:
    time.sleep(3600)
