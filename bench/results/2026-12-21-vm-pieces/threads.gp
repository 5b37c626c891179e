set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on text.txt (1 GiB)\n2026-12-21 15:47 UTC, 15 cores (AMD EPYC), load 5.34 6.92 4.77 / 1.75 3.82 3.98, Brisalma 5d81e2e"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot 'threads.dat' using 1:2 with linespoints title columnheader(2), 'threads.dat' using 1:3 with linespoints title columnheader(3), 0.17325 title 'Brisalma-monad, exact-ramjet-text' dashtype 2, 0.11154 title 'rg, exact-ramjet-text' dashtype 2, 0.12480 title 'dd, exact-ramjet-text' dashtype 2, 0.21160 title 'Brisalma-monad, wild-metal-text' dashtype 2, 0.22146 title 'rg, wild-metal-text' dashtype 2, 0.15946 title 'dd, wild-metal-text' dashtype 2
