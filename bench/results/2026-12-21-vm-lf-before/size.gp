set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'size.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Median time against file size, exact 'ramjet' (every 16th / 4th line of the 1 GiB text, the text, over 4 GiB)\n2026-12-21 19:39 UTC, 15 cores (AMD EPYC), load 2.05 6.02 5.71 / 2.78 3.23 4.51, Brisalma d1a76fe-dirty"
set logscale xy
set xlabel 'file size (bytes, log scale)'
set ylabel 'median seconds (log scale)'
set grid
set key left top
plot for [i=2:7] 'size.dat' using 1:i with linespoints title columnheader(i)
