"""The qeb module: round trips over every kind of buffer, the header and scan
fields, the exceptions, keys, and the GIL left free while the library works."""

import ast
import errno
import mmap
import os
import pathlib
import random
import struct
import sys
import threading
import time

import pytest

import qeb

EXAMPLES = pathlib.Path(__file__).resolve().parents[2] / "examples"
EXAMPLE_KEY = 0x5A17
TEXT = (EXAMPLES / "sample.txt").read_bytes()


def crc16(data):
    crc = 0
    for b in data:
        crc ^= b
        for _ in range(8):
            crc = (crc >> 1) ^ 0xA001 if crc & 1 else crc >> 1
    return crc


def archive_of(method, body, unpacked):
    return (
        b"QEB"
        + bytes([method])
        + struct.pack(">IIHHH", len(unpacked), len(body), crc16(unpacked), crc16(body), 1)
        + body
    )


# "abababab" in method 1; "A" in method 2 scrambled with key 0x1234.
M1 = archive_of(1, bytes.fromhex("8C8010100400420020006162"), b"abababab")
M2_KEYED = archive_of(2, bytes.fromhex("5E7500"), b"A")


def damaged(data, at, bit=1):
    b = bytearray(data)
    b[at] ^= bit
    return bytes(b)


def as_bytes(data, tmp_path):
    return data


def as_bytearray(data, tmp_path):
    return bytearray(data)


def as_memoryview(data, tmp_path):
    return memoryview(b"\xee" * 3 + data + b"\x11")[3:-1]


def as_mmap(data, tmp_path):
    path = tmp_path / "mapped"
    path.write_bytes(data)
    with open(path, "rb") as f:
        return mmap.mmap(f.fileno(), 0, access=mmap.ACCESS_READ)


KINDS = [as_bytes, as_bytearray, as_memoryview, as_mmap]


@pytest.mark.parametrize("kind", KINDS)
@pytest.mark.parametrize(
    "method,key,level", [(1, None, "best"), (2, None, "fast"), (1, 0x5A17, "fast"), (2, 0xFFFF, "best")]
)
def test_round_trip_over_every_buffer_kind(kind, method, key, level, tmp_path):
    data = kind(TEXT, tmp_path)
    archive = qeb.pack(data, method=method, key=key, level=level)
    assert isinstance(archive, bytes)
    h = qeb.header(kind(archive, tmp_path))
    assert (h.method, h.unpacked_size, h.packed_size, h.scrambled) == (
        method,
        len(TEXT),
        len(archive) - 18,
        key is not None,
    )
    assert qeb.unpack(kind(archive, tmp_path), key=key) == TEXT
    if key is not None:
        with pytest.raises(qeb.KeyRequiredError):
            qeb.unpack(kind(archive, tmp_path))


def test_shipped_samples():
    assert qeb.unpack((EXAMPLES / "sample.bin").read_bytes()) == TEXT
    keyed = (EXAMPLES / "sample-keyed.bin").read_bytes()
    assert qeb.unpack(keyed, key=EXAMPLE_KEY) == TEXT


def test_offset_and_what_follows():
    image = b"\xee" * 5 + M1 + b"\x11" * 3
    assert qeb.unpack(image, offset=5) == b"abababab"
    assert qeb.header(image, offset=5).unpacked_size == 8
    with pytest.raises(qeb.BadMagicError):
        qeb.unpack(image, offset=4)
    with pytest.raises(qeb.BadMagicError):
        qeb.unpack(image, offset=len(image) + 10)


def test_empty_input_packs():
    for method in (1, 2):
        assert qeb.unpack(qeb.pack(b"", method=method)) == b""


@pytest.mark.parametrize(
    "data,kwargs,error,result",
    [
        (damaged(M1, 20), {}, qeb.CorruptedInputError, 4),
        (damaged(M1, 13), {}, qeb.CRCCheckError, 5),
        (M2_KEYED, {"key": 0x1235}, qeb.CRCCheckError, 5),
        (damaged(M1, 1, 0x20), {}, qeb.BadMagicError, 6),
        (M1[:17], {}, qeb.BadMagicError, 6),
        (M1[:-1], {}, qeb.BadSizeError, 7),
        (M2_KEYED, {}, qeb.KeyRequiredError, 10),
        (M1, {"key": 0x10000}, qeb.InvalidArgumentError, -6),
        (M1, {"history": 0x3FF}, qeb.InvalidArgumentError, -6),
        (M1, {"offset": -1}, qeb.InvalidArgumentError, -6),
    ],
)
def test_unpack_failures_raise_their_exception(data, kwargs, error, result):
    with pytest.raises(error) as caught:
        qeb.unpack(data, **kwargs)
    assert caught.value.result == result
    assert isinstance(caught.value, qeb.Error)
    assert str(caught.value)


def test_exception_hierarchy():
    assert issubclass(qeb.BadMagicError, qeb.WrongHeaderError)
    assert issubclass(qeb.BadSizeError, qeb.WrongHeaderError)
    assert issubclass(qeb.WrongHeaderError, qeb.Error)
    assert issubclass(qeb.InvalidArgumentError, ValueError)
    assert issubclass(qeb.ReadError, OSError)
    assert issubclass(qeb.NoMemoryError, MemoryError)
    leaves = [
        qeb.CorruptedInputError, qeb.CRCCheckError, qeb.BadMagicError, qeb.BadSizeError,
        qeb.KeyRequiredError, qeb.NoMemoryError, qeb.ReadError, qeb.WriteError, qeb.CreateError,
        qeb.BufferTooSmallError, qeb.InvalidArgumentError, qeb.InternalError, qeb.NotFoundError,
        qeb.DoesNotFitError,
    ]
    assert len(set(leaves)) == 14
    assert all(issubclass(e, qeb.Error) for e in leaves)


def test_pack_threads_give_one_archive():
    data = TEXT * (900000 // len(TEXT) + 1)
    two = qeb.pack(data, level="fast", threads=2)
    assert qeb.pack(data, level="fast", threads=5) == two
    assert qeb.pack(data, level="fast", threads=1) == qeb.pack(data, level="fast")
    assert qeb.unpack(two) == data
    assert qeb.pack(data, level="fast", max_size=len(two), threads=3) == two
    with pytest.raises(qeb.InvalidArgumentError):
        qeb.pack(data, threads=-1)


def test_pack_max_size_fits_or_says_the_smallest():
    smallest = len(qeb.pack(TEXT, level="max"))
    for max_size in (smallest, smallest + 1, len(qeb.pack(TEXT, level="fast"))):
        archive = qeb.pack(TEXT, max_size=max_size)
        assert len(archive) <= max_size
        assert qeb.unpack(archive) == TEXT
    assert len(qeb.pack(TEXT, level="max")) <= len(qeb.pack(TEXT, level="best"))
    with pytest.raises(qeb.DoesNotFitError) as caught:
        qeb.pack(TEXT, max_size=smallest - 1)
    assert caught.value.smallest == smallest
    assert str(smallest - (smallest - 1)) + " more than" in str(caught.value)
    with pytest.raises(qeb.InvalidArgumentError):
        qeb.pack(TEXT, max_size=-1)


@pytest.mark.parametrize(
    "kwargs", [{"method": 3}, {"method": 0}, {"key": -1}, {"key": 0x10000}, {"level": "quick"}]
)
def test_pack_refuses_bad_options(kwargs):
    with pytest.raises(qeb.InvalidArgumentError):
        qeb.pack(b"data", **kwargs)


def test_buffers_it_cannot_read_in_place():
    with pytest.raises(TypeError):
        qeb.unpack("not bytes")
    with pytest.raises(BufferError):
        qeb.unpack(memoryview(M1 * 2)[::2])


def test_header_fields():
    h = qeb.header(b"\0\0" + M2_KEYED, offset=2)
    assert (h.offset, h.method, h.unpacked_size, h.packed_size) == (2, 2, 1, 3)
    assert (h.unpacked_crc, h.packed_crc, h.chunk_count, h.scrambled) == (
        crc16(b"A"), crc16(bytes.fromhex("5E7500")), 1, True)
    assert "offset=2" in repr(h)
    with pytest.raises(qeb.BadSizeError):
        qeb.header(M1[:-1])


@pytest.mark.parametrize("kind", KINDS + ["str", "path"])
def test_scan(kind, tmp_path):
    keyed = qeb.pack(TEXT, method=2, key=0x1234)
    image = bytes(random.Random(5).randbytes(1000)) + M1 + bytes(77) + keyed + damaged(keyed, 30) + b"\1" * 9
    if kind in ("str", "path"):
        (tmp_path / "image").write_bytes(image)
        found = qeb.scan(str(tmp_path / "image") if kind == "str" else tmp_path / "image")
    else:
        found = qeb.scan(kind(image, tmp_path))
    assert [(a.offset, a.method, a.unpacked_size, a.scrambled) for a in found] == [
        (1000, 1, 8, False),
        (1000 + len(M1) + 77, 2, len(TEXT), True),
    ]
    assert qeb.scan(image[:1000]) == []


@pytest.mark.parametrize(
    "name,error,code",
    [
        ("missing", FileNotFoundError, errno.ENOENT),
        ("folder", IsADirectoryError, errno.EISDIR),
        ("file/below", NotADirectoryError, errno.ENOTDIR),
        pytest.param("unreadable", PermissionError, errno.EACCES,
                     marks=pytest.mark.skipif(os.geteuid() == 0, reason="root reads any file")),
    ],
)
@pytest.mark.parametrize("as_str", [False, True])
def test_scan_of_a_file_that_cannot_be_opened(name, error, code, as_str, tmp_path):
    (tmp_path / "folder").mkdir()
    (tmp_path / "file").write_bytes(M1)
    (tmp_path / "unreadable").write_bytes(M1)
    (tmp_path / "unreadable").chmod(0)
    path = str(tmp_path / name) if as_str else tmp_path / name
    with pytest.raises(error) as caught:
        qeb.scan(path)
    assert caught.value.errno == code
    assert caught.value.filename == str(tmp_path / name)
    assert not isinstance(caught.value, qeb.Error)


BIG = M1 + bytes(1 << 20)


@pytest.mark.parametrize("call", [
    lambda offset: qeb.unpack(BIG, offset=offset),
    lambda offset: qeb.header(BIG, offset=offset),
    lambda offset: qeb.find_key(BIG, offset=offset),
])
def test_offsets_too_large_for_any_buffer(call):
    for offset in (1 << 63, 1 << 64, 1 << 200):
        with pytest.raises(OverflowError) as caught:
            call(offset)
        assert len(str(caught.value)) < 80
    with pytest.raises(qeb.BadMagicError):
        call((1 << 63) - 1)


@pytest.mark.parametrize(
    "kwargs,error",
    [
        ({"key": 1 << 64}, qeb.InvalidArgumentError),
        ({"key": -(1 << 64)}, qeb.InvalidArgumentError),
        ({"history": 1 << 70}, qeb.InvalidArgumentError),
        ({"offset": -(1 << 64)}, qeb.InvalidArgumentError),
        ({"offset": "0"}, TypeError),
        ({"key": 1.0}, TypeError),
    ],
)
def test_bad_integer_arguments_give_short_messages(kwargs, error):
    with pytest.raises(error) as caught:
        qeb.unpack(BIG, **kwargs)
    assert len(str(caught.value)) < 80


def test_scan_refuses_a_path_with_a_null_byte(tmp_path):
    # Cut at the NUL, the name would be a real image that is then scanned.
    (tmp_path / "nest.img").write_bytes(M1)
    name = str(tmp_path / "nest.img") + "\0junk"
    for path in (name, pathlib.Path(name)):
        with pytest.raises(ValueError):
            qeb.scan(path)


@pytest.mark.skipif(not hasattr(os, "mkfifo"), reason="no FIFOs here")
def test_scan_refuses_a_fifo_without_waiting(tmp_path):
    fifo = tmp_path / "f"
    os.mkfifo(fifo)
    with pytest.raises(qeb.ReadError):
        qeb.scan(fifo)  # no writer ever comes: waiting would hang the test


def test_find_key():
    keys = qeb.find_key((EXAMPLES / "sample-keyed.bin").read_bytes())
    assert keys[0] == EXAMPLE_KEY
    assert qeb.find_key(b"xx" + M2_KEYED, offset=2) == [(i << 8) | 0x34 for i in range(256)]
    assert qeb.find_key(M1) == []
    with pytest.raises(qeb.CorruptedInputError):
        qeb.find_key(damaged((EXAMPLES / "sample-keyed.bin").read_bytes(), 40))


def test_rank_keys():
    sample = qeb.rank_keys((EXAMPLES / "sample-keyed.bin").read_bytes())
    assert sample.keys == [EXAMPLE_KEY] and len(sample.scores) == 1
    assert not sample.ambiguous and sample.scored_bytes > 0
    # One literal: 256 keys give the very same byte, so any will do.
    one = qeb.rank_keys(b"xx" + M2_KEYED, offset=2)
    assert one.keys == [(i << 8) | 0x34 for i in range(256)]
    assert one.same_bytes == 256 and not one.ambiguous
    assert qeb.rank_keys(M1).keys == []
    # Random data leaves nothing to rank by: said so, and every key unpacks.
    rng = random.Random(7)
    for _ in range(20):
        r = qeb.rank_keys(qeb.pack(rng.randbytes(3000), method=2, key=0x2468))
        if len(r.keys) > r.same_bytes:
            break
    assert len(r.keys) > r.same_bytes and r.ambiguous
    assert r.scores == sorted(r.scores) and 0x2468 in r.keys


def test_version():
    parts = qeb.__version__.split(".")
    assert len(parts) == 3 and all(p.isdigit() for p in parts)


def test_stubs_name_what_the_module_has():
    stub = pathlib.Path(qeb.__file__).with_name("qeb.pyi")
    tree = ast.parse(stub.read_text())
    named = {n.name for n in tree.body if isinstance(n, (ast.FunctionDef, ast.ClassDef))}
    named |= {n.target.id for n in tree.body if isinstance(n, ast.AnnAssign)}
    public = {n for n in dir(qeb) if not n.startswith("_")} | {"__version__"}
    assert named == public


def test_the_library_runs_without_the_gil():
    # With forced switches turned off, a thread that kept the GIL inside the
    # library would let this one run only between its calls, never while
    # `inside` is set: seeing it set at all shows the GIL released there.
    rng = random.Random(1)
    words = [bytes(rng.choices(b"abcdefghijklmnopqrstuvwxyz", k=rng.randint(2, 9))) for _ in range(3000)]
    data = b" ".join(rng.choices(words, k=200_000))
    archive = qeb.pack(data, level="fast")
    state = {"inside": False, "seen": 0, "ok": True}

    def work():
        state["inside"] = True
        for _ in range(20):
            state["ok"] &= qeb.unpack(archive) == data
        state["inside"] = False

    interval = sys.getswitchinterval()
    sys.setswitchinterval(1000)
    try:
        worker = threading.Thread(target=work)
        worker.start()
        while worker.is_alive():
            state["seen"] += state["inside"]
            time.sleep(0)  # lets the worker back in between its calls
        worker.join()
    finally:
        sys.setswitchinterval(interval)
    assert state["ok"]
    assert state["seen"] > 0, "this thread never ran while the library worked"