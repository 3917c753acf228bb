"""A local program on a served port, written as any user's program would be: with pyserial,
or (--plain) with open(2) and termios as a C program does.

serial_program.py [--plain] write <port> <data file> close|wait   writes the file in one write,
                                                         says "written", then closes or waits
                                                         to be killed
serial_program.py [--plain] exchange <port> <marker> <reply>   writes the marker, reads until
                                                         the reply came, prints what it read (hex)
serial_program.py [--plain] unread <port>               waits until bytes wait, closes unread
serial_program.py [--plain] listen <port> <end>          reads until <end> came, prints what it
                                                         read (hex)
serial_program.py [--plain] cycles <port> <count> <size>  count times: opens the port, writes a
                                                         record of size bytes, reads as many
                                                         back, closes; the next cycle opens at
                                                         once. Prints "answered <count>", or the
                                                         first cycle whose answer was not its
                                                         record
serial_program.py settings <port> <speed> <bits> <parity> <stop bits> <size>   with pyserial set
                                                         so, writes size bytes and reads them
                                                         back; prints "read ok" or what came

pyserial's open() flushes the port's input (tcflush TCIFLUSH); --plain does not, so whatever
waits in the port when it opens is read.
"""
import os
import select
import sys
import termios
import time
import tty

import serial

TIMEOUT_S = 30
# A cycle's answer takes a fraction of a second; this bound only ends a run whose answer is lost.
CYCLE_TIMEOUT_S = 10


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
    def read(self, count, timeout=TIMEOUT_S):
        readable, _, _ = select.select([self.fd], [], [], timeout)
        return os.read(self.fd, count) if readable else b""

    def close(self):
        os.close(self.fd)


def open_port(plain, port, timeout=TIMEOUT_S):
    return PlainPort(port) if plain else serial.Serial(port, 9600, timeout=timeout)


# Exactly count bytes, or fewer when the time ran out.
def read_exactly(link, plain, count, timeout):
    data = b""
    deadline = time.monotonic() + timeout
    while len(data) < count:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        piece = link.read(count - len(data), left) if plain else link.read(count - len(data))
        if not piece:
            break
        data += piece
    return data


# Reads until end came and prints what it read (hex); False when the time ran out first.
def read_until(link, end):
    seen = b""
    while not seen.endswith(end):
        byte = link.read(1)
        if not byte:
            print("timeout " + seen.hex(), flush=True)
            return False
        seen += byte
    print("read " + seen.hex(), flush=True)
    return True


# Each cycle's record is its own: an answer from an earlier cycle cannot pass for it.
def cycle_record(cycle, size):
    head = b"cycle %05d " % cycle
    return (head + bytes(48 + (cycle + i) % 64 for i in range(size)))[:size]


def cycles(plain, port, count, size):
    for cycle in range(count):
        record = cycle_record(cycle, size)
        link = open_port(plain, port, CYCLE_TIMEOUT_S)
        link.write(record)
        answer = read_exactly(link, plain, size, CYCLE_TIMEOUT_S)
        link.close()
        if answer != record:
            print("cycle %d of %d: read %s" % (cycle, count, answer.hex()), flush=True)
            return 1
    print("answered %d" % count, flush=True)
    return 0


def settings(port, speed, bits, parity, stop_bits, size):
    link = serial.Serial(port, int(speed), bytesize=int(bits), parity=parity, stopbits=float(stop_bits),
                         timeout=CYCLE_TIMEOUT_S)
    record = bytes(range(size))
    link.write(record)
    answer = read_exactly(link, False, size, CYCLE_TIMEOUT_S)
    link.close()
    print("read ok" if answer == record else "read " + answer.hex(), flush=True)
    return 0


def main(arguments):
    plain = arguments[0] == "--plain"
    if plain:
        arguments = arguments[1:]
    mode, port = arguments[0], arguments[1]
    if mode == "cycles":
        return cycles(plain, port, int(arguments[2]), int(arguments[3]))
    if mode == "settings":
        return settings(port, *arguments[2:6], int(arguments[6]))
    link = open_port(plain, port)
    if mode == "write":
        with open(arguments[2], "rb") as source:
            data = source.read()
        link.write(data)
        print("written", flush=True)
        if arguments[3] == "wait":
            select.select([], [], [])
    elif mode == "exchange":
        link.write(arguments[2].encode())
        if not read_until(link, arguments[3].encode()):
            return 1
    elif mode == "listen":
        if not read_until(link, arguments[2].encode()):
            return 1
    elif mode == "unread":
        select.select([link.fileno()], [], [], TIMEOUT_S)
        print("waiting", flush=True)
    link.close()
    return 0


sys.exit(main(sys.argv[1:]))
