#!/usr/bin/python3
"""Builds the package a second time from the same checkout, in another folder and at
another time, and checks that it is the same file, byte for byte.

    rebuild_test.py --deb FIRST.deb --source CHECKOUT --folder NEW_BUILD_FOLDER

On a difference it names the archive members (and the files inside them) that differ.
"""

import argparse
import hashlib
import io
import os
import shutil
import subprocess
import sys
import tarfile
import unittest

ARGS = None


def ar_members(data):
    """The members of a Debian package (an ar archive) as {name: bytes}."""
    assert data[:8] == b"!<arch>\n", "not an ar archive"
    members, offset = {}, 8
    while offset < len(data):
        header = data[offset:offset + 60]
        name = header[:16].decode().strip().rstrip("/")
        size = int(header[48:58].decode().strip())
        members[name] = (header, data[offset + 60:offset + 60 + size])
        offset += 60 + size + (size % 2)
    return members


def tar_entries(blob):
    with tarfile.open(fileobj=io.BytesIO(blob)) as archive:
        return {entry.name: (entry.mode, entry.uid, entry.gid, entry.mtime,
                             hashlib.sha256(archive.extractfile(entry).read()).hexdigest()
                             if entry.isfile() else None)
                for entry in archive.getmembers()}


def differences(first, second):
    a, b = ar_members(first), ar_members(second)
    found = []
    if list(a) != list(b):
        found.append(f"members {list(a)} != {list(b)}")
    for name in a.keys() & b.keys():
        if a[name] == b[name]:
            continue
        found.append(f"{name} differs")
        if ".tar" in name:
            ta, tb = tar_entries(a[name][1]), tar_entries(b[name][1])
            found += [f"  {entry}: {ta.get(entry)} != {tb.get(entry)}"
                      for entry in sorted(ta.keys() | tb.keys()) if ta.get(entry) != tb.get(entry)]
    return found


class ReproducibleTest(unittest.TestCase):
    def test_second_build_in_another_folder_gives_the_same_package(self):
        folder = ARGS.folder
        shutil.rmtree(folder, ignore_errors=True)
        subprocess.run(["cmake", "-S", ARGS.source, "-B", folder, "-G", "Ninja",
                        "-DTESSALY_BUILD_TESTS=OFF"], check=True, stdout=subprocess.DEVNULL)
        # Beside the end-to-end tests, half the processors: they time what the program does.
        jobs = str(max(1, (len(os.sched_getaffinity(0)) + 1) // 2))
        subprocess.run(["cmake", "--build", folder, "-j", jobs], check=True,
                       stdout=subprocess.DEVNULL)
        subprocess.run(["cpack"], cwd=folder, check=True, stdout=subprocess.DEVNULL)
        second = os.path.join(folder, "packages", os.path.basename(ARGS.deb))
        with open(ARGS.deb, "rb") as f:
            first_bytes = f.read()
        with open(second, "rb") as f:
            second_bytes = f.read()
        self.assertEqual(hashlib.sha256(first_bytes).hexdigest(),
                         hashlib.sha256(second_bytes).hexdigest(),
                         "\n".join(differences(first_bytes, second_bytes)))
        print(f"{hashlib.sha256(first_bytes).hexdigest()}  {ARGS.deb}")
        print(f"{hashlib.sha256(second_bytes).hexdigest()}  {second}")


def main():
    global ARGS
    parser = argparse.ArgumentParser()
    parser.add_argument("--deb", required=True)
    parser.add_argument("--source", required=True)
    parser.add_argument("--folder", required=True)
    ARGS, rest = parser.parse_known_args()
    unittest.main(argv=[sys.argv[0], "-v", *rest])


if __name__ == "__main__":
    main()
