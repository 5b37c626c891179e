set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on text.txt (1 GiB)\n2027-01-04 14:00 UTC, 2 cores (AMD EPYC), load 0.93 1.94 2.68 / 1.05 1.42 2.27, Brisalma d48a725"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot 'threads.dat' using 1:2 with linespoints title columnheader(2), 'threads.dat' using 1:3 with linespoints title columnheader(3), 0.06744 title 'Brisalma-monad, exact-ramjet-text' dashtype 2, 0.06142 title 'rg, exact-ramjet-text' dashtype 2, 0.06062 title 'dd, exact-ramjet-text' dashtype 2, 0.09891 title 'Brisalma-monad, wild-metal-text' dashtype 2, 0.08563 title 'rg, wild-metal-text' dashtype 2, 0.05279 title 'dd, wild-metal-text' dashtype 2
