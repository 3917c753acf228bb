"""A local program on a served port, written as any user's program would be: with pyserial,
or (--plain) with open(2) and termios as a C program does.

serial_program.py [--plain] write <port> <data file> close|wait   writes the file in one write,
                                                         says "written", then closes or waits
                                                         to be killed
serial_program.py [--plain] exchange <port> <marker> <reply>   writes the marker, reads until
                                                         the reply came, prints what it read (hex)
serial_program.py [--plain] unread <port>               waits until bytes wait, closes unread

pyserial's open() flushes the port's input (tcflush TCIFLUSH); --plain does not, so whatever
waits in the port when it opens is read.
"""
import os
import select
import sys
import termios
import tty

import serial

TIMEOUT_S = 30


class PlainPort:
    """The port opened with open(2) and made raw at once: TCSANOW, as TCSAFLUSH (tty.setraw's
    default) would flush the input too."""

    def __init__(self, port):
        self.fd = os.open(port, os.O_RDWR | os.O_NOCTTY)
        tty.setraw(self.fd, termios.TCSANOW)

    def fileno(self):
        return self.fd

    def write(self, data):
        view = memoryview(data)
        while view:
            view = view[os.write(self.fd, view):]

    # Up to count bytes; b"" when none came in time, as pyserial's read.
    def read(self, count):
        readable, _, _ = select.select([self.fd], [], [], TIMEOUT_S)
        return os.read(self.fd, count) if readable else b""

    def close(self):
        os.close(self.fd)


def open_port(plain, port):
    return PlainPort(port) if plain else serial.Serial(port, 9600, timeout=TIMEOUT_S)


def main(arguments):
    plain = arguments[0] == "--plain"
    if plain:
        arguments = arguments[1:]
    mode, port = arguments[0], arguments[1]
    link = open_port(plain, port)
    if mode == "write":
        with open(arguments[2], "rb") as source:
            data = source.read()
        link.write(data)
        print("written", flush=True)
        if arguments[3] == "wait":
            select.select([], [], [])
    elif mode == "exchange":
        marker, reply = arguments[2].encode(), arguments[3].encode()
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
        select.select([link.fileno()], [], [], TIMEOUT_S)
        print("waiting", flush=True)
    link.close()
    return 0


sys.exit(main(sys.argv[1:]))
