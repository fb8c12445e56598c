# Oracle for the "prune" undo rule: DNAcopy's changepoints.prune on given
# segmentations of given values.
# Usage: Rscript dnacopy_prune.R cases.tsv out.tsv
#   cases.tsv: one case per line, "len,len,...<tab>value,value,...".
# Writes one line per case: the pruned segment lengths, comma-separated.
suppressPackageStartupMessages(library(DNAcopy))
args <- commandArgs(trailingOnly = TRUE)
lines <- readLines(args[1])
out <- character(length(lines))
for (i in seq_along(lines)) {
  parts <- strsplit(lines[i], "\t")[[1]]
  lseg <- as.integer(strsplit(parts[1], ",")[[1]])
  x <- as.numeric(strsplit(parts[2], ",")[[1]])
  out[i] <- paste(DNAcopy:::changepoints.prune(x, lseg, 0.05), collapse = ",")
}
writeLines(out, args[2])
