set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on text.txt (1 GiB)\n2027-01-04 13:55 UTC, 15 cores (AMD EPYC), load 1.44 2.68 3.09 / 1.20 2.04 2.73, Brisalma d48a725"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot 'threads.dat' using 1:2 with linespoints title columnheader(2), 'threads.dat' using 1:3 with linespoints title columnheader(3), 0.07008 title 'Brisalma-monad, exact-ramjet-text' dashtype 2, 0.05984 title 'rg, exact-ramjet-text' dashtype 2, 0.05461 title 'dd, exact-ramjet-text' dashtype 2, 0.10410 title 'Brisalma-monad, wild-metal-text' dashtype 2, 0.08691 title 'rg, wild-metal-text' dashtype 2, 0.05720 title 'dd, wild-metal-text' dashtype 2
