#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/<target>/.

Terminal seeds come from the recorded frames in tests/data/terminal-frames; JSON seeds are small
hand-written documents. Run again after adding a frame file; the output is committed.
Usage: fuzz/make_seeds.py
"""
import json
import pathlib
import struct
import sys

HERE = pathlib.Path(__file__).resolve().parent
CORPUS = HERE / "corpus"
FRAMES = HERE.parent / "tests" / "data" / "terminal-frames"
KINDS = {"to-terminal": "C", "from-terminal": "T", "record": "R"}


def read_frame_file(path):
    """Every (kind, bytes) entry of a frame file: C client frame, T terminal frame, R record."""
    entries = []
    for line in path.read_text().splitlines():
        if not line or line.startswith("#"):
            continue
        if line.startswith(" "):
            entries[-1][1] += bytes.fromhex(line.replace("|", " "))
        else:
            entries.append([KINDS[line.split()[0]], b""])
    return entries


def write(target, name, data):
    folder = CORPUS / target
    folder.mkdir(parents=True, exist_ok=True)
    (folder / name).write_bytes(data)


def terminal_seeds(frames):
    users_tables = []
    for path in sorted(frames.glob("*.frames")):
        entries = read_frame_file(path)
        stream = b"".join(data for kind, data in entries if kind == "T")
        if stream:
            write("fuzz_frame_reader", path.stem, bytes([255]) + stream)
            write("fuzz_frame_reader", path.stem + "-small-reads", bytes([6]) + stream)
        for kind, data in entries:
            if kind == "R" and len(data) == 40:
                for count, name in ((1, "one"), (3, "three")):
                    write("fuzz_attendance_table", f"{path.stem}-{name}",
                          struct.pack("<IB", count, 1) + data * count)
            if kind == "T" and path.stem.startswith("users-") and len(data) > 20:
                table = data[16:]
                if len(table) >= 4 and struct.unpack_from("<I", table)[0] == len(table) - 4:
                    users_tables.append(table[4:])
    for index, records in enumerate(users_tables):
        write("fuzz_user_table", f"users-72-{index}", struct.pack("<I", len(records) // 72) + records)
        if len(records) % 28 == 0:
            write("fuzz_user_table", f"users-as-28-{index}",
                  struct.pack("<I", len(records) // 28) + records)


def packed_time(year, month, day, hour, minute, second):
    return ((((year - 2000) * 12 + month - 1) * 31 + day - 1) * 24 + hour) * 3600 + minute * 60 + second


def small_table_seeds():
    eight = struct.pack("<HBBI", 1, 1, 0, packed_time(2024, 2, 29, 23, 59, 59))
    write("fuzz_attendance_table", "eight-byte", struct.pack("<IB", 2, 0) + eight * 2)
    sixteen = struct.pack("<IIBBBBI", 1001, packed_time(2024, 5, 1, 8, 0, 0), 1, 0, 0, 0, 0)
    write("fuzz_attendance_table", "sixteen-byte", struct.pack("<IB", 1, 0) + sixteen)
    for name, value in (("leap-day", packed_time(2024, 2, 29, 12, 0, 0)),
                        ("bad-february", packed_time(2023, 2, 30, 0, 0, 0)),
                        ("largest", 0xFFFFFFFF), ("zero", 0)):
        write("fuzz_packed_time", name, struct.pack("<I", value))


def json_seeds():
    device = {"id": 7, "device_name": "Front Door", "ip_address": "127.0.0.1", "port": 4370,
              "interval": 15}
    documents = {
        "settings": {"is_success": True, "data": {"settings": [device, dict(device, id="8", port="x")]}},
        "settings-odd": {"is_success": 1, "data": {"settings": [{"id": 7.0, "port": False,
                                                             "interval": "  30 "}, None, []]}},
        "logs": {"is_success": True, "data": {"data": [{"created_at": "2024-05-01T10:20:30.000000Z",
                                                    "logs": "Sync 127.0.0.1 (1 records)",
                                                    "response": "Status: 200"}]}},
        "login": {"is_success": True, "message": "Logged in", "data": {"token": "t", "user": {}}},
        "unauthenticated": {"message": "Unauthenticated."},
    }
    for name, document in documents.items():
        write("fuzz_service_documents", name, json.dumps(document).encode())
    # A field nested past the readers' limit of 64 levels, and one just inside it.
    for name, depth in (("settings-too-deep", 65), ("settings-deepest", 64)):
        field = "[" * (depth - 4) + "0" + "]" * (depth - 4)
        text = '{"is_success": true, "data": {"settings": [{"id": 7, "ip_address": %s}]}}' % field
        write("fuzz_service_documents", name, text.encode())
    configs = {
        "full": {"auth_token": "dGVzdA==", "theme": "Dark", "service_url": "https://localhost:8443",
                 "ca_file": "ca.pem"},
        "theme-only": {"theme": "Light"},
    }
    for name, document in configs.items():
        write("fuzz_config_json", name, json.dumps(document, indent=4).encode())
    write("fuzz_config_json", "not-an-object", b"[1, 2]")
    write("fuzz_config_json", "cut-off", b'{"theme": "Da')
    write("fuzz_config_json", "latin1", b'{"theme": "D\xe9j\xe0"}')


def main():
    if len(sys.argv) != 1:
        sys.exit(__doc__)
    terminal_seeds(FRAMES)
    small_table_seeds()
    json_seeds()


if __name__ == "__main__":
    main()
