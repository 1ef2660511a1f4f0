"""The `sable` command: the encoding and language of each file, or its text
converted to UTF-8."""

from __future__ import annotations

import errno
import os
import sys

import sable

from ._cli_output import (Messages, Output, Progress, dump_json, json_entry, quote, reason,
                          result_text, stream_kind)
from ._cli_paths import STDIN, Note, Work

# argparse (with gettext and locale) is imported only for a command line
# that needs it: `sable FILE...` takes the defaults below without it.
TYPE_CHECKING = False  # typing's, without importing typing (type checkers know the name)

if TYPE_CHECKING:
    import argparse
    from argparse import Namespace as Options
    from typing import Any, Generator, NoReturn, Optional, Sequence

    from ._cli_output import Outcome
else:
    class Options:
        """The options of a command line of operands alone, as argparse's
        Namespace would hold them."""

        def __init__(self, **values: object) -> None:
            self.__dict__.update(values)

EPILOG = r"""
output formats:
  Each file gets one line, "PATH: ENCODING LANGUAGE CONFIDENCE": the
  encoding as Python's codec name ("binary" for data that is no text), the
  language as an ISO 639-1 code ("-" when unknown), the confidence from 0.00
  to 1.00, and after them "(BOM)" or "(first N bytes)" when they apply. A
  file that cannot be read gets a line on standard error instead.
  -b          only the encoding, one line for each file read
  --mime      "PATH: text/plain; charset=NAME" with the IANA name that iconv,
              browsers and HTTP know ("application/octet-stream;
              charset=binary" for data that is no text); with -b only the
              NAME (or "binary"), as in
                iconv -f "$(sable -b --mime FILE)" -t UTF-8 FILE
  --json      one JSON document, {"files": [...]}
  --jsonl     one JSON object per line, each written as soon as its file is
              done
  -0          "PATH\0RESULT\0": no quoting, the path as its bytes are
  JSON is written in ASCII (other characters as \u escapes) whatever the
  terminal's encoding. Its "path" is always valid Unicode; a name that is
  not (bytes the file system cannot decode) is there with U+FFFD, and its
  bytes are in "path_base64". A file that cannot be read has "error", its
  reason, and no result.

quoting of paths:
  A path is written as it is unless it holds a character that is not
  printable or that standard output's encoding lacks, holds ": ", is empty,
  begins with '"' or begins or ends with a space. Such a path is written in
  double quotes with C's escapes: \n \t \r \a \b \v \f \" \\, \xHH (exactly
  two hex digits) for another control character or for a byte that the file
  system's encoding cannot decode, \uHHHH or \UHHHHHHHH for another
  character. So a line that begins with '"' begins with a quoted path, and
  otherwise the path ends at the first ": ". Messages quote paths alike.

files and directories:
  "-" reads standard input, and so does no FILE when standard input is not
  a terminal (with -r, no FILE walks the current directory). With -r each
  directory is walked, its entries in the order of their names; links met
  on the walk are not followed (-R follows them) and FIFOs, sockets and
  devices met there are not read; a file or directory met again (by a link
  or a hard link, or in a loop) is read once. A link or a FIFO given as FILE
  is read.

conversion to UTF-8:
  --to-utf8 decodes each FILE whole with the encoding that sable finds and
  writes the text as UTF-8 to standard output, or to OUT with -o. With
  --in-place the text goes to a new file beside FILE, which replaces FILE
  (keeping its mode) only once the whole of it has decoded and is on disk;
  --backup keeps FILE under the name FILE~ (FILE and SUFFIX with
  --backup=SUFFIX or --suffix=SUFFIX). Data that
  is no text, a byte the codec cannot decode, or a failed write leaves FILE
  as it was. A file that is already UTF-8 is left untouched.

exit status:
  0    every file was read (or converted)
  1    a file could not be read or converted, or the output could not be
       written (the other files are still reported)
  2    usage error
  130  interrupted (SIGINT, Ctrl-C)
  A closed pipe on standard output (as in "sable ... | head -1") ends sable
  quietly by SIGPIPE, as it ends other commands (status 141 in the shell).
"""


class UsageError(Exception):
    pass


class OutputFailed(Exception):
    """Writing to standard output failed."""

    def __init__(self, error: OSError) -> None:
        super().__init__(error)
        self.error = error


# Every option's value when it is not given: make_parser() gives them to
# argparse, and a command line of operands alone is these and its FILEs.
DEFAULTS: dict[str, object] = {
    "brief": False, "mime": False, "json": False, "jsonl": False, "null": False,
    "progress": True, "recursive": False, "dereference": False,
    "max_bytes": sable.DEFAULT_MAX_BYTES, "encoding": None, "language": None,
    "to_utf8": False, "output": None, "in_place": False, "backup": False, "suffix": None,
}


def positive_int(text: str) -> int:
    import argparse
    try:
        value = int(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"not an integer: {text!r}") from None
    if value <= 0:
        raise argparse.ArgumentTypeError(f"must be positive: {text}")
    return value


def names(text: str) -> list[str]:
    return [name.strip() for name in text.split(",") if name.strip()]


def version() -> str:
    return f"sable {sable.__version__}"


def make_parser() -> argparse.ArgumentParser:
    import argparse

    class VersionAction(argparse.Action):
        def __init__(self, option_strings: Sequence[str], dest: str, **kwargs: Any) -> None:
            super().__init__(option_strings, dest, nargs=0, help="print the version and exit")

        def __call__(self, parser: argparse.ArgumentParser, namespace: argparse.Namespace,
                     values: Any, option_string: Optional[str] = None) -> NoReturn:
            try:
                Output(sys.stdout).text(version() + "\n")
            except OSError as error:
                raise OutputFailed(error) from None
            parser.exit()

    parser = argparse.ArgumentParser(
        prog="sable", usage="%(prog)s [OPTION]... [FILE]...",
        description="Detect the encoding and language of text files, or convert them to UTF-8.",
        epilog=EPILOG, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("files", nargs="*", metavar="FILE",
                        help='files to read ("-": standard input)')
    parser.add_argument("--version", action=VersionAction)
    group = parser.add_argument_group("output")
    group.add_argument("-b", "--brief", action="store_true",
                       help="print only the encoding, not the path, language and confidence")
    group.add_argument("--mime", action="store_true",
                       help="print the IANA name (text/plain; charset=NAME)")
    group.add_argument("--json", action="store_true", help="print one JSON document")
    group.add_argument("--jsonl", action="store_true",
                       help="print one JSON object per line and file, as each is done")
    group.add_argument("-0", "--null", action="store_true",
                       help="end the path and the result with a NUL, the path unquoted")
    group.add_argument("--no-progress", dest="progress", action="store_false",
                       help="draw no progress bar")
    group = parser.add_argument_group("files")
    group.add_argument("-r", "--recursive", action="store_true",
                       help="read the files in directories, not following links met there")
    group.add_argument("-R", "--dereference-recursive", dest="dereference",
                       action="store_true", help="as -r, following every link")
    group.add_argument("--max-bytes", type=positive_int, default=sable.DEFAULT_MAX_BYTES,
                       metavar="N",
                       help=f"read at most N bytes of each file (default {sable.DEFAULT_MAX_BYTES})")
    group = parser.add_argument_group("hints")
    group.add_argument("-e", "--encoding", type=names, metavar="NAME[,NAME...]",
                       help="the only encodings the answer may be (any name Python knows)")
    group.add_argument("--language", type=names, metavar="CODE[,CODE...]",
                       help="the languages to prefer (ISO 639-1 codes)")
    group = parser.add_argument_group("conversion")
    group.add_argument("--to-utf8", action="store_true",
                       help="write the text of each FILE in UTF-8 to standard output")
    group.add_argument("-o", "--output", metavar="OUT", help="write it to OUT instead")
    group.add_argument("--in-place", action="store_true",
                       help="replace each FILE by its text in UTF-8")
    group.add_argument("--backup", action="store_true",
                       help="with --in-place, keep FILE as FILE~ (--backup=SUFFIX: FILE and "
                            "SUFFIX)")
    group.add_argument("-S", "--suffix", metavar="SUFFIX",
                       help="the backup is FILE and SUFFIX (implies --backup)")
    parser.set_defaults(**DEFAULTS)
    return parser


def parse(argv: Sequence[str]) -> Options:
    """The options of a command line. One of operands alone (no argument
    begins with "-", so that argparse would take each as a FILE) is the
    defaults without argparse, which costs a small run a tenth of its time."""
    if argv and not any(arg.startswith("-") for arg in argv):
        return Options(files=list(argv), **DEFAULTS)
    return make_parser().parse_args(backup_with_suffix(argv))


def check_usage(args: Options) -> None:
    def clash(*options: str) -> None:
        raise UsageError(f"{options[0]} cannot be used with {' or '.join(options[1:])}")

    if args.json and args.jsonl:
        clash("--json", "--jsonl")
    if args.null and (args.json or args.jsonl):
        clash("-0", "--json", "--jsonl")
    if (args.brief or args.mime) and (args.json or args.jsonl):
        clash("-b" if args.brief else "--mime", "--json", "--jsonl")
    if args.to_utf8:
        for option, given in (("-b", args.brief), ("--mime", args.mime), ("--json", args.json),
                              ("--jsonl", args.jsonl), ("-0", args.null),
                              ("-r", args.recursive or args.dereference)):
            if given:
                clash("--to-utf8", option)
        if args.in_place and args.output is not None:
            clash("--in-place", "-o")
        if args.in_place and (not args.files or STDIN in args.files):
            raise UsageError("--in-place needs FILE operands (not standard input)")
        if args.output is not None and len(args.files) > 1:
            raise UsageError("-o takes one FILE")
        if (args.backup or args.suffix is not None) and not args.in_place:
            raise UsageError(f"{'--backup' if args.backup else '--suffix'} needs --in-place")
        if args.suffix == "":
            raise UsageError("--suffix must not be empty")
    else:
        for option, given in (("-o", args.output is not None), ("--in-place", args.in_place),
                              ("--backup", args.backup), ("--suffix", args.suffix is not None)):
            if given:
                raise UsageError(f"{option} needs --to-utf8")


def hints_of(args: Options) -> dict[str, Any]:
    """The keyword arguments for the hints given, checked by detect itself."""
    hints: dict[str, Any] = {}
    for option, key, given in (("--encoding", "encodings", args.encoding),
                               ("--language", "languages", args.language)):
        if given is None:
            continue
        if not given:
            raise UsageError(f"{option} needs at least one name")
        hints[key] = given
    if not hints:
        return hints
    try:
        sable.detect(b"", **hints)
    except ValueError as error:
        raise UsageError(str(error)) from None
    return hints


def detect_stdin(max_bytes: int, hints: dict[str, Any]) -> Outcome:
    stdin = sys.stdin
    if stdin is None:
        return OSError(errno.EBADF, "standard input is closed")
    # The raw stream beneath: a buffered read would take more than asked
    # from a standard input that another command goes on reading.
    stream: Any = getattr(stdin, "buffer", stdin)
    stream = getattr(stream, "raw", stream)
    try:
        return sable.detect_stream(stream, max_bytes=max_bytes, **hints)
    except OSError as error:
        return error


def outcomes(work: Work, max_bytes: int, hints: dict[str, Any]
             ) -> Generator[tuple[str, Outcome], None, None]:
    """Each file with its Detection or the error that reading it met, in the
    order of the operands; the files on worker processes (detect_files), the
    standard input here, meanwhile."""
    results = sable.detect_files(work.paths(), max_bytes=max_bytes, **hints)
    try:
        for place, (path, result) in enumerate(results):
            for note in work.notes_before(place):
                yield noted(note, max_bytes, hints)
            # The path given: a str from work.paths() (fsdecode leaves it
            # as it is).
            yield os.fsdecode(path), result
        for note in work.notes_before(None):
            yield noted(note, max_bytes, hints)
    finally:
        # Also when the caller stops early: the workers stop with it.
        close = getattr(results, "close", None)
        if close is not None:
            close()


def noted(note: Note, max_bytes: int, hints: dict[str, Any]) -> tuple[str, Outcome]:
    if note.error is not None:
        return note.path, note.error
    return note.path, detect_stdin(max_bytes, hints)


class Report:
    """Writes each outcome in the chosen format."""

    def __init__(self, args: Options, output: Output, messages: Messages) -> None:
        self.args = args
        self.output = output
        self.messages = messages
        self.entries = 0

    def write(self, path: str, outcome: Outcome) -> None:
        args = self.args
        if isinstance(outcome, Exception):
            why = reason(outcome)
            self.messages.cannot("read", path, why + self.advice(outcome))
            if args.json or args.jsonl:
                self.json(json_entry(path, outcome))
            return
        if args.json or args.jsonl:
            self.json(json_entry(path, outcome))
            return
        text = result_text(outcome, args.max_bytes, args.brief, args.mime)
        if args.null:
            record = text.encode("ascii") + b"\0"
            self.put_data(record if args.brief else os.fsencode(path) + b"\0" + record)
        elif args.brief:
            self.put_text(text + "\n")
        else:
            self.put_text(f"{quote(path, self.output.encoding)}: {text}\n")

    def advice(self, error: Exception) -> str:
        if (isinstance(error, OSError) and error.errno == errno.EISDIR
                and not (self.args.recursive or self.args.dereference)):
            return " (-r reads the files in it)"
        return ""

    def json(self, entry: dict[str, Any]) -> None:
        if self.args.jsonl:
            self.put_data((dump_json(entry) + "\n").encode("ascii"))
            return
        self.put_data(("  " if self.entries == 0 else ",\n  ").encode() +
                      dump_json(entry).encode("ascii"))
        self.entries += 1

    def start(self) -> None:
        if self.args.json:
            self.put_data(b'{"files": [\n')

    def finish(self) -> None:
        if self.args.json:
            self.put_data(b'\n]}\n' if self.entries else b']}\n')

    def put_text(self, text: str) -> None:
        try:
            self.output.text(text)
        except OSError as error:
            raise OutputFailed(error) from None

    def put_data(self, data: bytes) -> None:
        try:
            self.output.data(data)
        except OSError as error:
            raise OutputFailed(error) from None


def backup_with_suffix(argv: Sequence[str]) -> list[str]:
    """`--backup=SUFFIX` as `--backup --suffix=SUFFIX`: the suffix is an
    optional argument, given only after "=", as GNU tools take theirs (a
    plain `--backup FILE` leaves FILE an operand)."""
    found: list[str] = []
    for place, arg in enumerate(argv):
        if arg == "--":
            return found + list(argv[place:])
        if arg.startswith("--backup="):
            found += ["--backup", "--suffix=" + arg[len("--backup="):]]
        else:
            found.append(arg)
    return found


def main(argv: Optional[Sequence[str]] = None) -> int:
    args = parse(sys.argv[1:] if argv is None else argv)
    try:
        check_usage(args)
        if not args.files:
            if args.recursive or args.dereference:
                pass
            elif sys.stdin is not None and sys.stdin.isatty():
                raise UsageError("no FILE given, and standard input is a terminal")
            else:
                args.files = [STDIN]
        hints = hints_of(args)
    except UsageError as error:
        make_parser().error(str(error))
    messages = Messages(sys.stderr)
    if args.to_utf8:
        from ._cli_convert import convert_all
        try:
            return convert_all(args, hints, messages, Output(sys.stdout))
        except OSError as error:
            raise OutputFailed(error) from None
    implicit = not args.files
    operands = args.files or ["."]
    stdout_kind = stream_kind(sys.stdout)
    progress = Progress(sys.stderr, None if args.recursive or args.dereference else len(operands),
                        args.progress, stdout_kind)
    messages.progress = progress
    report = Report(args, Output(sys.stdout, progress), messages)
    work = Work(operands, args.recursive, args.dereference, implicit_root=implicit)
    failed = False
    results = outcomes(work, args.max_bytes, hints)
    try:
        report.start()
        progress.show(0)
        for done, (path, outcome) in enumerate(results, 1):
            failed = failed or isinstance(outcome, Exception)
            report.write(path, outcome)
            progress.show(done)
        report.finish()
    finally:
        results.close()
        progress.clear()
    return 1 if failed else 0


def reopen_closed_standard_streams() -> None:
    """Put /dev/null on a standard descriptor that was closed when sable
    started (sys.stdin and the like stay None, so that sable still knows),
    so that no file or pipe that sable opens takes its number: a message
    written to descriptor 2 must not land in a pipe to a worker."""
    for fd, flags in ((0, os.O_RDONLY), (1, os.O_WRONLY), (2, os.O_WRONLY)):
        try:
            os.fstat(fd)
        except OSError:
            try:
                opened = os.open(os.devnull, flags)
            except OSError:
                continue
            if opened != fd:
                os.dup2(opened, fd)
                os.close(opened)


def silence_stdout() -> None:
    """Point descriptor 1 at /dev/null, so that what stays in sys.stdout's
    buffers after a failed write is dropped quietly at exit."""
    try:
        null = os.open(os.devnull, os.O_WRONLY)
        os.dup2(null, 1)
        os.close(null)
    except OSError:
        pass


def end_by_sigpipe() -> NoReturn:
    silence_stdout()
    import signal
    if hasattr(signal, "SIGPIPE"):
        signal.signal(signal.SIGPIPE, signal.SIG_DFL)
        os.kill(os.getpid(), signal.SIGPIPE)
    os._exit(128 + 13)


def run() -> None:
    reopen_closed_standard_streams()
    try:
        status = main()
    except KeyboardInterrupt:
        status = 130
    except OutputFailed as failure:
        if isinstance(failure.error, BrokenPipeError):
            end_by_sigpipe()
        silence_stdout()
        Messages(sys.stderr).say(f"cannot write to standard output: {reason(failure.error)}")
        status = 1
    sys.exit(status)
