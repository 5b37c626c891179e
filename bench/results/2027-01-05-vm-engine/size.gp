set terminal pngcairo size 900,600 font "DejaVu Sans,10"
set output 'size.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Median time against file size, exact 'ramjet' (every 16th / 4th line of the 1 GiB text, the text, over 4 GiB)\n2027-01-05 02:14 UTC, 15 cores (AMD EPYC), load 0.10 3.51 9.22 / 1.68 2.56 7.33, Brisalma 0676792-dirty"
set logscale xy
set xlabel 'file size (bytes, log scale)'
set ylabel 'median seconds (log scale)'
set grid
set key left top
plot for [i=2:7] 'size.dat' using 1:i with linespoints title columnheader(i)
