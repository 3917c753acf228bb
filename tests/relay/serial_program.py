"""A local program on a served port, written with pyserial as any user's program would be.

serial_program.py write <port> <data file> close|wait   writes the file in one write, says
                                                         "written", then closes or waits to
                                                         be killed
serial_program.py exchange <port> <marker> <reply>      writes the marker, reads until the
                                                         reply came, prints what it read (hex)
serial_program.py unread <port>                         waits until bytes wait, closes unread
"""
import select
import sys

import serial


def main():
    mode, port = sys.argv[1], sys.argv[2]
    link = serial.Serial(port, 9600, timeout=30)
    if mode == "write":
        with open(sys.argv[3], "rb") as source:
            data = source.read()
        link.write(data)
        print("written", flush=True)
        if sys.argv[4] == "wait":
            select.select([], [], [])
    elif mode == "exchange":
        marker, reply = sys.argv[3].encode(), sys.argv[4].encode()
        link.write(marker)
        seen = b""
        while not seen.endswith(reply):
            byte = link.read(1)
            if not byte:
                print("timeout " + seen.hex(), flush=True)
                return 1
            seen += byte
        print("read " + seen.hex(), flush=True)
    elif mode == "unread":
        select.select([link.fileno()], [], [], 30)
        print("waiting", flush=True)
    link.close()
    return 0


sys.exit(main())
