set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'threads.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Brisalma's median time against OMP_NUM_THREADS on text.txt (1 GiB)\n2027-01-04 11:50 UTC, 15 cores (AMD EPYC), load 4.91 3.90 8.09 / 1.20 2.30 6.13, Brisalma b11361d"
set logscale y
set xlabel 'threads'
set ylabel 'median seconds (log scale)'
set xtics 1
set grid
set key right top
plot 'threads.dat' using 1:2 with linespoints title columnheader(2), 'threads.dat' using 1:3 with linespoints title columnheader(3), 0.14718 title 'Brisalma-monad, exact-ramjet-text' dashtype 2, 0.18219 title 'rg, exact-ramjet-text' dashtype 2, 0.12356 title 'dd, exact-ramjet-text' dashtype 2, 0.20493 title 'Brisalma-monad, wild-metal-text' dashtype 2, 0.23933 title 'rg, wild-metal-text' dashtype 2, 0.13386 title 'dd, wild-metal-text' dashtype 2
