# Oracle for the segmentation tests and bench: smooths and segments a signal
# with DNAcopy as a sample's log2 ratios are segmented, for each undo mode.
# Usage: Rscript dnacopy_segment.R signal.tsv out_prefix [modes]
#   signal.tsv: chrom <tab> pos <tab> value, no header.
# Writes out_prefix.smoothed.tsv (chrom, pos, smoothed value) and
# out_prefix.<mode>.seg.tsv (chrom, first pos, last pos, probes, mean), the
# mean taken unrounded over the smoothed values; prints the seconds that
# smoothing plus segmentation took per mode on standard output.
suppressPackageStartupMessages(library(DNAcopy))
args <- commandArgs(trailingOnly = TRUE)
modes <- if (length(args) >= 3) strsplit(args[3], ",")[[1]] else c("none", "prune", "sdundo")
d <- read.table(args[1], sep = "\t", colClasses = c("character", "numeric", "numeric"))
colnames(d) <- c("chrom", "pos", "value")
for (mode in modes) {
  t <- system.time({
    set.seed(25)
    cna <- smooth.CNA(CNA(d$value, d$chrom, d$pos, data.type = "logratio"))
    seg <- segment(cna, alpha = 0.01, nperm = 10000, p.method = "hybrid", min.width = 2, kmax = 25,
                   nmin = 200, eta = 0.05, trim = 0.025, undo.splits = mode, verbose = 0)
  })
  cat(mode, t[["elapsed"]], "\n")
  sm <- cna[[3]]
  if (mode == modes[1])
    write.table(data.frame(cna$chrom, cna$maploc, sprintf("%.17g", sm)), paste0(args[2], ".smoothed.tsv"),
                sep = "\t", quote = FALSE, row.names = FALSE, col.names = FALSE)
  out <- seg$output
  first <- cumsum(c(1, out$num.mark))[seq_len(nrow(out))]
  means <- mapply(function(f, n) mean(sm[f:(f + n - 1)]), first, out$num.mark)
  write.table(data.frame(out$chrom, out$loc.start, out$loc.end, out$num.mark, sprintf("%.17g", means)),
              paste0(args[2], ".", mode, ".seg.tsv"), sep = "\t", quote = FALSE, row.names = FALSE,
              col.names = FALSE)
}
