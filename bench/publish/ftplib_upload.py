# The publishing benchmarks' reference client: Python's ftplib uploading files over one FTP
# connection (passive mode), each under its own name in FOLDER ("" for the login directory).
#   /usr/bin/python3 ftplib_upload.py HOST USER PASSWORD FOLDER FILE...
# (the password is the benchmark's own fixture). Prints the seconds from the connection to the
# server's goodbye.
import ftplib
import os
import sys
import time

host, user, password, folder, *files = sys.argv[1:]
start = time.perf_counter()
ftp = ftplib.FTP(host, timeout=30)
ftp.login(user, password)
if folder:
    ftp.cwd(folder)
for path in files:
    with open(path, "rb") as f:
        ftp.storbinary("STOR " + os.path.basename(path), f)
ftp.quit()
print(f"{time.perf_counter() - start:.6f}")
