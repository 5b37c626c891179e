set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on text.txt (1 GiB)\n2027-01-05 02:14 UTC, 15 cores (AMD EPYC), load 0.10 3.51 9.22 / 1.68 2.56 7.33, Brisalma 0676792-dirty"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot 'threads.dat' using 1:2 with linespoints title columnheader(2), 'threads.dat' using 1:3 with linespoints title columnheader(3), 0.07432 title 'Brisalma-monad, exact-ramjet-text' dashtype 2, 0.04883 title 'rg, exact-ramjet-text' dashtype 2, 0.05120 title 'dd, exact-ramjet-text' dashtype 2, 0.11007 title 'Brisalma-monad, wild-metal-text' dashtype 2, 0.07492 title 'rg, wild-metal-text' dashtype 2, 0.04516 title 'dd, wild-metal-text' dashtype 2
