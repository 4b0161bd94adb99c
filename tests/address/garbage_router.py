#!/usr/bin/python3
"""A router that answers garbage: SSDP answers that point at a description that is not XML,
that description, and NAT-PMP answers of random bytes. Runs in the router namespace.
usage: garbage_router.py LAN_ADDRESS"""
import socket, struct, sys, threading

lan = sys.argv[1]

def ssdp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind(("", 1900))
    s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP,
                 struct.pack("4s4s", socket.inet_aton("239.255.255.250"), socket.inet_aton(lan)))
    while True:
        data, peer = s.recvfrom(2048)
        if data.startswith(b"M-SEARCH"):
            s.sendto(("HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\n"
                      "ST: urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                      "USN: uuid:garbage::urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\n"
                      "LOCATION: http://%s:5000/rootDesc.xml\r\n\r\n" % lan).encode(), peer)

def description():
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    s.bind((lan, 5000))
    s.listen(8)
    while True:
        c, _ = s.accept()
        try:
            c.recv(4096)
            c.sendall(b"HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\n\r\n"
                      b"<root><device><<garbage 198.20.77.99 &&& </x>")
        finally:
            c.close()

def natpmp():
    s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    s.bind((lan, 5351))
    while True:
        _, peer = s.recvfrom(64)
        s.sendto(b"\x07\x99garbage", peer)

for f in (ssdp, description):
    threading.Thread(target=f, daemon=True).start()
print("ready", flush=True)
natpmp()
