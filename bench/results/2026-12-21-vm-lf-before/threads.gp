set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on text.txt (1 GiB)\n2026-12-21 19:39 UTC, 15 cores (AMD EPYC), load 2.05 6.02 5.71 / 2.78 3.23 4.51, Brisalma d1a76fe-dirty"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot 'threads.dat' using 1:2 with linespoints title columnheader(2), 'threads.dat' using 1:3 with linespoints title columnheader(3), 0.18330 title 'Brisalma-monad, exact-ramjet-text' dashtype 2, 0.19023 title 'rg, exact-ramjet-text' dashtype 2, 0.12280 title 'dd, exact-ramjet-text' dashtype 2, 0.22563 title 'Brisalma-monad, wild-metal-text' dashtype 2, 0.19321 title 'rg, wild-metal-text' dashtype 2, 0.13289 title 'dd, wild-metal-text' dashtype 2
