# A network printer on 127.0.0.1:9100: each connection's bytes go to <jobs>/NNN.bin, with a
# GBK-decoded text view beside them.  Usage: python3 printer.py <jobs dir>
import os, socket, sys

# Bytes each command takes after its two-byte prefix, for the commands tickets use.
ARGS = {b'\x1b@': 0, b'\x1ba': 1, b'\x1bE': 1, b'\x1b!': 1, b'\x1bd': 1, b'\x1b$': 2,
        b'\x1b-': 1, b'\x1b2': 0, b'\x1b3': 1, b'\x1bp': 3, b'\x1d!': 1, b'\x1dV': 1,
        b'\x1dB': 1, b'\x1c&': 0, b'\x1c.': 0, b'\x1c!': 1, b'\x1cW': 1}


def text_of(data):
    """The printable text of a job: commands dropped, a column jump shown as a gap; text in
    Chinese mode read as GBK, outside it as Latin-1 (the ¥ sign)."""
    out = []
    run = bytearray()
    chinese = False

    def flush():
        if run:
            out.append(run.decode('gbk' if chinese else 'latin-1', errors='replace'))
            run.clear()

    i = 0
    while i < len(data):
        head = data[i:i + 2]
        if head in ARGS:
            n = ARGS[head]
            if head == b'\x1dV' and i + 2 < len(data) and data[i + 2] in (65, 66, 97, 98):
                n = 2
            if head in (b'\x1c&', b'\x1c.'):
                flush()
                chinese = head == b'\x1c&'
            if head == b'\x1b$':
                run.extend(b'  ')
            i += 2 + n
            continue
        b = data[i]
        if b in (0x1b, 0x1c, 0x1d):
            i += 2
            continue
        if b == 0x0a or b >= 0x20:
            run.append(b)
        i += 1
    flush()
    return ''.join(out)


jobs = sys.argv[1] if len(sys.argv) > 1 else '/work/day/jobs'
os.makedirs(jobs, exist_ok=True)
s = socket.socket()
s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
s.bind(('127.0.0.1', 9100))
s.listen(8)
n = 0
while True:
    c, _ = s.accept()
    n += 1
    data = b''
    c.settimeout(5)
    try:
        while True:
            b = c.recv(65536)
            if not b:
                break
            data += b
    except OSError:
        pass
    c.close()
    with open(os.path.join(jobs, '%03d.bin' % n), 'wb') as f:
        f.write(data)
    with open(os.path.join(jobs, '%03d.txt' % n), 'w') as f:
        f.write(text_of(data))
