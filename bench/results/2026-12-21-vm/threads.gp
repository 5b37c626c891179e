set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on text.txt (1 GiB)\n2026-12-21 14:27 UTC, 15 cores (AMD EPYC), load 1.02 2.11 6.44 / 1.72 1.68 4.98, Brisalma 3a366f8"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot 'threads.dat' using 1:2 with linespoints title columnheader(2), 'threads.dat' using 1:3 with linespoints title columnheader(3), 0.26402 title 'Brisalma-monad, exact-ramjet-text' dashtype 2, 0.20513 title 'rg, exact-ramjet-text' dashtype 2, 0.23318 title 'dd, exact-ramjet-text' dashtype 2, 0.30037 title 'Brisalma-monad, wild-metal-text' dashtype 2, 0.32967 title 'rg, wild-metal-text' dashtype 2, 0.22563 title 'dd, wild-metal-text' dashtype 2
