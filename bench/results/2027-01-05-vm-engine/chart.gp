set terminal pngcairo size 1760,720 font "DejaVu Sans,10"
set output 'chart.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Median time over the read limit (dd bs=7M of the same file), per case; lower is better.\nTools whose output disagrees with the reference are left out.\n2027-01-05 02:14 UTC, 15 cores (AMD EPYC), load 0.10 3.51 9.22 / 1.68 2.56 7.33, Brisalma 0676792-dirty"
set style data histogram
set style histogram clustered gap 1.5
set style fill solid 0.85 border -1
set boxwidth 0.95
set logscale y
set yrange [0.1:*]
set ylabel 'median time / read-limit time (log scale)'
set grid ytics mytics
set xtics rotate by -35 left nomirror
set key outside right top
set bmargin 10
plot for [i=2:8] 'chart.dat' using i:xtic(1) title columnheader(i)
