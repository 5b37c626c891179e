set terminal pngcairo size 1650,720 font "DejaVu Sans,10"
set output 'chart.png'
set termoption noenhanced
set datafile separator '\t'
set datafile missing '-'
set title "Median time over the read limit (cat FILE > /dev/null), per case; lower is better.\nPeers whose match count differs from Brisalma's are left out.\n2026-12-21 09:35 UTC, 15 cores (AMD EPYC), load 2.29 4.95 4.57 / 1.53 2.69 3.69. Brisalma ead3b47-dirty, grep grep (GNU grep) 3.8, rg ripgrep 13.0.0, ugrep ugrep 3.11.2, tre-agrep tre-agrep (TRE agrep) 0.8.0"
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
set bmargin 9
plot for [i=2:9] 'chart.dat' using i:xtic(1) title columnheader(i)
