set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on text.txt (1 GiB)\n2027-01-04 23:38 UTC, 15 cores (AMD EPYC), load 0.59 3.70 8.07 / 1.12 2.31 6.28, Brisalma e874fba-dirty"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot 'threads.dat' using 1:2 with linespoints title columnheader(2), 'threads.dat' using 1:3 with linespoints title columnheader(3), 0.15088 title 'Brisalma-monad, exact-ramjet-text' dashtype 2, 0.19695 title 'rg, exact-ramjet-text' dashtype 2, 0.13546 title 'dd, exact-ramjet-text' dashtype 2, 0.17755 title 'Brisalma-monad, wild-metal-text' dashtype 2, 0.21427 title 'rg, wild-metal-text' dashtype 2, 0.14058 title 'dd, wild-metal-text' dashtype 2
