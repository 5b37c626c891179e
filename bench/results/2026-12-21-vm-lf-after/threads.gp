set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on text.txt (1 GiB)\n2026-12-21 19:45 UTC, 15 cores (AMD EPYC), load 0.73 2.46 4.14 / 2.21 2.04 3.48, Brisalma 91a41b9"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot 'threads.dat' using 1:2 with linespoints title columnheader(2), 'threads.dat' using 1:3 with linespoints title columnheader(3), 0.21872 title 'Brisalma-monad, exact-ramjet-text' dashtype 2, 0.19001 title 'rg, exact-ramjet-text' dashtype 2, 0.14620 title 'dd, exact-ramjet-text' dashtype 2, 0.31160 title 'Brisalma-monad, wild-metal-text' dashtype 2, 0.27894 title 'rg, wild-metal-text' dashtype 2, 0.15209 title 'dd, wild-metal-text' dashtype 2
