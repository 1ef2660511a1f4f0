#!/usr/bin/env python3
"""Detect the encoding and language of every file under a folder, with PySpark.

    pip install sable-core pyspark pandas pyarrow     # and a Java runtime
    python examples/spark_files.py FOLDER [--max-bytes N] [--cores K]

Prints one JSON object per file, in path order: the path as Spark names it
(a `file:` URI here), then what sable says of the file (encoding, iana_name,
language, confidence, bom, truncated). The files are read by Spark's
`binaryFile` source and detected by a pandas UDF, whose declared struct
schema gives every field its type, over Arrow batches. It runs Spark in local
mode on K cores (default 2); on a cluster, give `detections` the cluster's
session, and sable-core must be installed on every executor.

The `binaryFile` source is the DataFrame form of `SparkContext.binaryFiles`:
the files' bytes stay in the JVM until the UDF's Arrow batches carry them to
Python once, where `binaryFiles(...).toDF()` carries each file through Python
twice (on 2,000 files of about 3 KB, 6 s against 100 s in local mode on 4
cores). Like the rest of Spark's file input, it leaves out empty files and
files and folders whose names start with "." or "_", and reads each file
whole; only the first `max_bytes` (default 1 MiB) of each go to Python, and
`truncated` says when the file holds more, as `sable.detect_file` does. A file bigger than an
executor's memory does not fit in a row: a folder of such files is better
read with `sable.detect_files` on a machine that sees them.
"""

from __future__ import annotations

import argparse
import json
import os
import sys
from typing import Any, Optional

import pandas as pd
from pyspark.sql import DataFrame, SparkSession
from pyspark.sql import functions as F
from pyspark.sql.functions import pandas_udf
from pyspark.sql.types import BooleanType, DoubleType, StringType, StructField, StructType

import sable

# What the UDF returns for each file: a struct of typed fields, which Spark
# keeps in columns (a UDF without a declared type would give a string).
DETECTION = StructType([
    StructField("encoding", StringType()),
    StructField("iana_name", StringType()),
    StructField("language", StringType()),
    StructField("confidence", DoubleType()),
    StructField("bom", BooleanType()),
    StructField("truncated", BooleanType()),
])
FIELDS = DETECTION.fieldNames()
# The rows of one Arrow batch hold whole files: few to a batch keeps a
# worker's memory near a few files' size.
ROWS_PER_BATCH = 64


def detect_column(max_bytes: int = sable.DEFAULT_MAX_BYTES):
    """A pandas UDF from a column of file prefixes and one of the files'
    lengths to a DETECTION struct column: detect() on each prefix, truncated
    when the file is longer than `max_bytes`."""

    @pandas_udf(DETECTION)
    def detect_prefixes(prefixes: pd.Series, lengths: pd.Series) -> pd.DataFrame:
        rows = []
        for prefix, length in zip(prefixes, lengths):
            found = sable.detect(prefix).to_dict()
            found["truncated"] = bool(length > max_bytes)
            rows.append(found)
        return pd.DataFrame(rows, columns=FIELDS)     # alternatives left out

    return detect_prefixes


def detections(spark: SparkSession, folder: str, *,
               max_bytes: int = sable.DEFAULT_MAX_BYTES) -> DataFrame:
    """A DataFrame of (path, encoding, iana_name, language, confidence, bom,
    truncated), one row for each file under `folder` and its subfolders, in
    no particular order (sorting it would run the detection twice: once to
    sample the paths' range)."""
    files = spark.read.format("binaryFile").option("recursiveFileLookup", "true").load(folder)
    prefix = F.substring(F.col("content"), 1, max_bytes)      # 1-based, of the bytes
    found = detect_column(max_bytes)(prefix, F.col("length")).alias("found")
    return files.select("path", found).select("path", "found.*")


def local_session(cores: int = 2) -> SparkSession:
    """Spark in this process, on the loopback interface, its Python workers
    run by this interpreter."""
    return (SparkSession.builder
            .master(f"local[{cores}]")
            .appName("sable-files")
            .config("spark.driver.host", "127.0.0.1")
            .config("spark.driver.bindAddress", "127.0.0.1")
            .config("spark.pyspark.python", sys.executable)
            .config("spark.pyspark.driver.python", sys.executable)
            .config("spark.ui.enabled", "false")
            .config("spark.ui.showConsoleProgress", "false")
            .config("spark.sql.shuffle.partitions", str(cores))
            .config("spark.sql.execution.arrow.maxRecordsPerBatch", str(ROWS_PER_BATCH))
            .getOrCreate())


def detect_tree(folder: str, *, max_bytes: int = sable.DEFAULT_MAX_BYTES,
                cores: int = 2) -> list[dict[str, Any]]:
    """A record for each file under `folder`, in path order, detected by
    Spark in local mode on `cores` cores."""
    spark = local_session(cores)
    try:
        rows = detections(spark, folder, max_bytes=max_bytes).collect()
    finally:
        spark.stop()
    return sorted((row.asDict() for row in rows), key=lambda record: record["path"])


def main(argv: Optional[list[str]] = None) -> int:
    parser = argparse.ArgumentParser(description=__doc__.split("\n", 1)[0])
    parser.add_argument("folder")
    parser.add_argument("--max-bytes", type=int, default=sable.DEFAULT_MAX_BYTES,
                        help="detect at most N bytes of each file (default %(default)s)")
    parser.add_argument("--cores", type=int, default=2, help="local cores (default %(default)s)")
    args = parser.parse_args(argv)
    if not os.path.isdir(args.folder):
        parser.error(f"not a folder: {args.folder}")
    if args.max_bytes <= 0 or args.cores <= 0:
        parser.error("--max-bytes and --cores must be positive")
    for record in detect_tree(os.path.abspath(args.folder), max_bytes=args.max_bytes,
                              cores=args.cores):
        print(json.dumps(record))
    return 0


if __name__ == "__main__":
    sys.exit(main())
