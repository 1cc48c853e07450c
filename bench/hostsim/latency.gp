# The latency plot of bench/host: for each library operation, the fraction of calls
# that took at most a given time. Run as
#   gnuplot -e "data='latency.dat'; out='latency.png'" latency.gp
# One data block per operation, counted before any axis is set.
stats data using 2 nooutput
set terminal pngcairo size 1100,650 font ",10"
set output out
set title "Library calls on the simulated host: time per call (checkpoint pauses left out)"
set xlabel "time per call (µs, log scale)"
set ylabel "fraction of calls at most that long"
set logscale x 10
set format x "10^{%L}"
set grid xtics mxtics ytics
set key outside right top
set yrange [0:1]
plot for [i=0:STATS_blocks-1] data index i using 1:2 with lines linewidth 2 linecolor 1 + i % 8 dashtype 1 + i / 8 \
    title columnheader(1)
