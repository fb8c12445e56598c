#!/bin/sh
# The aligner of the SV realignment tests: FASTQ on standard input, the
# reference path as the argument, SAM on standard output.
exec bwa mem -v 1 "$1" -
