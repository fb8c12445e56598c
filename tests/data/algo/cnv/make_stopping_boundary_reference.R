# Writes stopping_boundary_reference.txt: DNAcopy's sequential stopping
# boundaries, one line per parameter set: "eta nperm blocks" then the entries.
# Run: Rscript make_stopping_boundary_reference.R > stopping_boundary_reference.txt
suppressPackageStartupMessages(library(DNAcopy))
for (p in list(c(0.05, 10000, 101), c(0.05, 1000, 11), c(0.1, 2000, 21), c(0.05, 100, 2))) {
  b <- DNAcopy:::getbdry(p[1], p[2], p[3])
  cat(p[1], p[2], p[3], b, "\n")
}
