# Writes mt_random_reference.txt: R's default uniform draws (Mersenne Twister,
# inversion) after set.seed(25) and after set.seed(7), which the generator's
# tests compare draw for draw.
# Run: Rscript make_mt_random_reference.R > mt_random_reference.txt
RNGkind("Mersenne-Twister", "Inversion", "Rejection")
emit <- function(key, x) cat(key, sprintf("%.17g", x), "\n", sep = " ")
set.seed(25); a <- runif(1500)
emit("seed25", a)
set.seed(7); emit("seed7", runif(700))
