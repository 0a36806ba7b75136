"""Python's email parser on the same message files: parse, walk, decode every leaf (text as str)."""
import os
import resource
import sys
import time
from email import policy
from email.parser import BytesParser


def main(folder):
    files = sorted(os.path.join(folder, f) for f in os.listdir(folder) if f.endswith(".emlx"))
    parser = BytesParser(policy=policy.default)
    total = leaves = decoded = 0
    start = time.perf_counter()
    for path in files:
        with open(path, "rb") as f:
            data = f.read()
        total += len(data)
        line, _, rest = data.partition(b"\n")
        message = parser.parsebytes(rest[: int(line.strip())])
        for part in message.walk():
            if part.is_multipart():
                continue
            leaves += 1
            try:
                content = part.get_content()
            except Exception:
                content = part.get_payload(decode=True) or b""
            decoded += len(content)
    seconds = time.perf_counter() - start
    print("python: %d messages, %d leaves, %.1f MiB read in %.3f s: %.1f MiB/s, peak RSS %d KiB"
          % (len(files), leaves, total / 2**20, seconds, total / 2**20 / seconds,
             resource.getrusage(resource.RUSAGE_SELF).ru_maxrss))
    print("PYTHON_SECONDS %.6f" % seconds)


if __name__ == "__main__":
    main(sys.argv[1])
