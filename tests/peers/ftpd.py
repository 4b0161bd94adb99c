# A one-user FTP server for tests: /usr/bin/python3 ftpd.py ADDR PORT USER PASS HOMEDIR
# (the password comes from the test's own fixture, never from the network).
import sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

addr, port, user, pw, home = sys.argv[1], int(sys.argv[2]), *sys.argv[3:6]
a = DummyAuthorizer()
a.add_user(user, pw, home, perm='elradfmwMT')
FTPHandler.authorizer = a
FTPHandler.auth_failed_timeout = 0  # no 3 s pause after a wrong password
FTPHandler.passive_ports = range(40200, 40300)
FTPServer((addr, port), FTPHandler).serve_forever()
