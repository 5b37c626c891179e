set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on text.txt (1 GiB)\n2026-12-21 12:30 UTC, 15 cores (AMD EPYC), load 11.36 7.93 3.92 / 14.36 12.40 7.64, Brisalma 1db422e-dirty"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot 'threads.dat' using 1:2 with linespoints title columnheader(2), 'threads.dat' using 1:3 with linespoints title columnheader(3), 0.69930 title 'Brisalma-monad, exact-ramjet-text' dashtype 2, 0.17019 title 'rg, exact-ramjet-text' dashtype 2, 0.13727 title 'dd, exact-ramjet-text' dashtype 2, 1.55647 title 'Brisalma-monad, wild-metal-text' dashtype 2, 0.21774 title 'rg, wild-metal-text' dashtype 2, 0.11258 title 'dd, wild-metal-text' dashtype 2
