#!/usr/bin/env python3
"""Detect the encoding and language of every file under a folder, with PySpark.

    pip install sable-core pyspark pandas pyarrow     # and a Java runtime
    python examples/spark_files.py FOLDER [--max-bytes N] [--cores K]

Prints one JSON object per file, in path order: the path as Spark names it
(a `file:` URI here), then what sable says of the file (encoding, iana_name,
language, confidence, bom, truncated). The files are read with
`SparkContext.binaryFiles` and detected by a pandas UDF, whose declared struct
schema gives every field its type, over Arrow batches. It runs Spark in local
mode on K cores (default 2); on a cluster, give `detections` the cluster's
session, and sable-core must be installed on every executor.

Like the rest of Hadoop's file input, `binaryFiles` leaves out files and
folders whose names start with "." or "_", and reads each file whole: the UDF
detects only the first `max_bytes` (default 1 MiB) and says in `truncated`
when the file holds more, as `sable.detect_file` does, but a file bigger than
an executor's memory does not fit in a row. A folder of such files is better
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
    """A pandas UDF from a column of file contents to a DETECTION struct
    column: detect() on the first `max_bytes` bytes of each."""

    @pandas_udf(DETECTION)
    def detect_contents(contents: pd.Series) -> pd.DataFrame:
        rows = []
        for content in contents:
            found = sable.detect(memoryview(content)[:max_bytes]).to_dict()
            found["truncated"] = len(content) > max_bytes
            rows.append(found)
        return pd.DataFrame(rows, columns=FIELDS)     # alternatives left out

    return detect_contents


def detections(spark: SparkSession, folder: str, *,
               max_bytes: int = sable.DEFAULT_MAX_BYTES) -> DataFrame:
    """A DataFrame of (path, encoding, iana_name, language, confidence, bom,
    truncated), one row for each file under `folder`, sorted by path."""
    files = spark.sparkContext.binaryFiles(folder).toDF(["path", "content"])
    found = detect_column(max_bytes)(F.col("content")).alias("found")
    return files.select("path", found).select("path", "found.*").orderBy("path")


def local_session(cores: int = 2) -> SparkSession:
    """Spark in this process, on the loopback interface, its Python workers
    run by this interpreter, folders read with their subfolders."""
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
            .config("spark.hadoop.mapreduce.input.fileinputformat.input.dir.recursive", "true")
            .getOrCreate())


def detect_tree(folder: str, *, max_bytes: int = sable.DEFAULT_MAX_BYTES,
                cores: int = 2) -> list[dict[str, Any]]:
    """A record for each file under `folder`, in path order, detected by
    Spark in local mode on `cores` cores."""
    spark = local_session(cores)
    try:
        return [row.asDict() for row in detections(spark, folder, max_bytes=max_bytes).collect()]
    finally:
        spark.stop()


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
