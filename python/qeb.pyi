"""Read, unpack, pack and find QEB archives (the qeb C library)."""

import os
from typing import List, Literal, Optional, Union

from typing_extensions import Buffer

__version__: str

class Error(Exception):
    result: int

class WrongHeaderError(Error): ...
class CorruptedInputError(Error): ...
class CRCCheckError(Error): ...
class BadMagicError(WrongHeaderError): ...
class BadSizeError(WrongHeaderError): ...
class KeyRequiredError(Error): ...
class NoMemoryError(Error, MemoryError): ...
class ReadError(Error, OSError): ...
class WriteError(Error, OSError): ...
class CreateError(Error, OSError): ...
class BufferTooSmallError(Error): ...
class InvalidArgumentError(Error, ValueError): ...
class InternalError(Error): ...
class NotFoundError(Error): ...
class DoesNotFitError(Error):
    smallest: int

class Archive:
    @property
    def offset(self) -> int: ...
    @property
    def method(self) -> int: ...
    @property
    def unpacked_size(self) -> int: ...
    @property
    def packed_size(self) -> int: ...
    @property
    def unpacked_crc(self) -> int: ...
    @property
    def packed_crc(self) -> int: ...
    @property
    def overlap_margin(self) -> int: ...
    @property
    def chunk_count(self) -> int: ...
    @property
    def scrambled(self) -> bool: ...

def unpack(
    data: Buffer,
    key: Optional[int] = None,
    offset: int = 0,
    history: Optional[int] = None,
) -> bytes: ...
def pack(
    data: Buffer,
    method: Literal[1, 2] = 1,
    key: Optional[int] = None,
    level: Optional[Literal["best", "fast", "max"]] = None,
    max_size: Optional[int] = None,
    threads: int = 1,
) -> bytes: ...
def header(data: Buffer, offset: int = 0) -> Archive: ...
def scan(data_or_path: Union[Buffer, str, os.PathLike[str], os.PathLike[bytes]]) -> List[Archive]: ...
class KeyRanking:
    """The keys of a scrambled archive with their scores, the most plausible first."""

    @property
    def keys(self) -> List[int]:
        """The keys, the most plausible first."""
    @property
    def scores(self) -> List[float]:
        """Per key, the order-0 entropy of its output in bits per byte (lower is more plausible)."""
    @property
    def ambiguous(self) -> bool:
        """True when a key that gives other bytes scores close to the first: the archive
        does not tell its key, and keys[0] is a guess."""
    @property
    def margin_bits(self) -> float:
        """The first key's lead over the best key with other bytes, in bits."""
    @property
    def scored_bytes(self) -> int:
        """Output bytes the scores look at."""
    @property
    def same_bytes(self) -> int:
        """Keys that give the first key's very bytes, the first included."""

def find_key(data: Buffer, offset: int = 0) -> List[int]:
    """The keys that unpack the scrambled archive at `offset`, the most plausible first;
    [] when it is not scrambled. Several keys may unpack it, to different bytes: take
    the first only when rank_keys(data, offset).ambiguous is False."""

def rank_keys(data: Buffer, offset: int = 0) -> KeyRanking:
    """The keys that unpack the scrambled archive at `offset`, with their scores and
    whether the first is clearly the right one; no keys when it is not scrambled.

        r = qeb.rank_keys(data)
        if r.keys and not r.ambiguous:
            plain = qeb.unpack(data, key=r.keys[0])
    """
