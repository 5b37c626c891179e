set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on text.txt (1 GiB)\n2026-12-21 22:15 UTC, 15 cores (AMD EPYC), load 4.10 9.79 10.94 / 2.87 6.23 9.26, Brisalma 80caccf-dirty"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot 'threads.dat' using 1:2 with linespoints title columnheader(2), 'threads.dat' using 1:3 with linespoints title columnheader(3), 0.18741 title 'Brisalma-monad, exact-ramjet-text' dashtype 2, 0.18803 title 'rg, exact-ramjet-text' dashtype 2, 0.15760 title 'dd, exact-ramjet-text' dashtype 2, 0.25504 title 'Brisalma-monad, wild-metal-text' dashtype 2, 0.21701 title 'rg, wild-metal-text' dashtype 2, 0.17131 title 'dd, wild-metal-text' dashtype 2
