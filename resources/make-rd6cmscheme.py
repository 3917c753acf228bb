#!/usr/bin/env python3
"""Writes rd6cmscheme.ini, the РД-6 converter scheme that RD6L carries inside.

The INI is committed as bytes; this script only documents how it was made and lets a change be
redone by hand: python3 resources/make-rd6cmscheme.py > resources/rd6cmscheme.ini
Form: UTF-8 with a byte-order mark, CR LF after every line (the last too), Key=Value without
blanks, one empty line between sections, no comments, keys in the order the loader's readers
expect them. "Да " (the DHCP caption) keeps its trailing blank.
"""
import sys

YES_NO = [("Value0", "Нет"), ("Value1", "Да")]
PARITY = [("Value0", "Нет"), ("Value1", "Even"), ("Value2", "Odd"), ("Value3", "Mark"), ("Value4", "Space")]
STOP_BITS = [("Value0", "1"), ("Value1", "2")]
FLOW = [("Value0", "Нет"), ("Value1", "RTS/CTS"), ("Value2", "XON/XOFF")]


def head(kind, name, addr):
    return [("Type", kind), ("Name", name), ("Addr", addr)]


def plain(kind, name, addr, size, default):
    return head(kind, name, addr) + [("Memory", "I"), ("Size", size), ("Default", default)]


def line_list(name, addr, first, last, values):
    """A field of a line word: its bits stand right after Addr."""
    return head("List", name, addr) + [("FirstBit", first), ("LastBit", last), ("Memory", "I"), ("Size", "4"),
                                       ("Default", "0")] + values


def delimiter(name, addr, switch):
    return head("Integer", name, addr) + [("Memory", "I"), ("Size", "1"), ("MaxValue", "255"),
                                          ("Hexadecimal", "1"), ("Default", "0"),
                                          ("Condition", f"[{switch}]=(Да)")]


def speed(addr, speeds):
    return plain("Integer", "Скорость", addr, "4", "9600") + [("AllowedValue", s) for s in speeds]


def line_group(title, base, side, speeds, with_flow):
    word = f"${base + 0x10:04X}"
    switch1 = f"Использовать разделитель 1 ({side})"
    switch2 = f"Использовать разделитель 2 ({side})"
    group = [
        ("Separator", [("Text", title)]),
        ("Variable", plain("Integer", "Размер буфера", f"${base:04X}", "4", "0")),
        ("Variable", plain("Integer", "Таймаут приёма/передачи, мс", f"${base + 4:04X}", "4", "0")),
        ("Variable", line_list(switch1, word, "7", "7", YES_NO)),
        ("Variable", delimiter("Разделитель 1 (hex)", f"${base + 8:04X}", switch1)),
        ("Variable", line_list(switch2, word, "8", "8", YES_NO)),
        ("Variable", delimiter("Разделитель 2 (hex)", f"${base + 9:04X}", switch2)),
        ("Variable", speed(f"${base + 0xC:04X}", speeds)),
        ("Variable", line_list("Контроль чётности", word, "0", "2", PARITY)),
        ("Variable", line_list("Стоповые биты", word, "3", "4", STOP_BITS)),
    ]
    if with_flow:
        group.append(("Variable", line_list("Контроль потока", word, "5", "6", FLOW)))
    return group


SPEEDS_232 = ["1200", "2400", "4800", "9600", "19200", "38400", "57600", "115200", "230400"]
SPEEDS_485 = ["600"] + SPEEDS_232

SECTIONS = [
    ("Captions", [("Title", "РД-6")]),
    ("SchemeFile", [("Version", "3"), ("GUID", "{AE80939F-997F-4040-9810-2BA6A81DCC2A}")]),
    ("Requirements", [("PID", "$0000"), ("PID", "$1015"), ("MajorVersion", "1"), ("MinorVersion", "4")]),
    ("Exchange", [("Interface", "usb"), ("Interface", "udp")]),
    ("Config", [("PromptConfigSave", "1")]),
    ("Folders", [("Reports", ""), ("Configs", ""), ("ConfigExtension", "rd6config")]),
    ("TechNumber", [("Type", "String"), ("Name", "Технологический номер"), ("BytesPerChar", "1"),
                    ("Default", "10000000"), ("Memory", "I"), ("Size", "8"), ("Addr", "$0000")]),
    ("Separator", [("Text", "Настройки Ethernet")]),
    ("Variable", plain("IP", "IP-адрес", "$0010", "4", "3232236016")),
    ("Variable", plain("IP", "Маска", "$0014", "4", "4294967040")),
    ("Variable", plain("IP", "Шлюз", "$0018", "4", "3232235777")),
    ("Variable", [("Type", "Blob"), ("Name", "Последние 3 байта MAC"),
                  ("Description", "Будет сгенерировано автоматически при записи"), ("Addr", "$001C"),
                  ("Memory", "I"), ("Size", "3"), ("Default", "000000"), ("OnClick", "GenerateMAC"),
                  ("OnWrite", "GenerateMAC"), ("FactoryOnly", "1")]),
    ("Variable", head("List", "Использовать DHCP", "$001F") +
     [("Memory", "I"), ("Size", "1"), ("FirstBit", "0"), ("LastBit", "0"), ("Default", "0"),
      ("Value0", "Нет"), ("Value1", "Да ")]),
] + line_group("Настройки преобразователя RS-232", 0x20, "232", SPEEDS_232, True) \
  + line_group("Настройки преобразователя RS-485", 0x40, "485", SPEEDS_485, False)


def render():
    blocks = []
    for name, keys in SECTIONS:
        blocks.append("\r\n".join([f"[{name}]"] + [f"{key}={value}" for key, value in keys]) + "\r\n")
    return "\ufeff" + "\r\n".join(blocks)


if __name__ == "__main__":
    sys.stdout.buffer.write(render().encode("utf-8"))
