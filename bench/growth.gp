# The growth plot of bench/run --plot: time per read and per durable write against
# the number of values in the section, for the job context, its floor and SQLite
# in WAL mode. Run as
#   gnuplot -e "data='growth.dat'; out='growth.png'" growth.gp
# data: one line a section size, as lrep_bench --plot-data writes it.
set terminal pngcairo size 1200,520 font ",10"
set output out
set multiplot layout 1,2 title "Time per operation against section size (median, log scales)"
set logscale xy 10
set format x "10^{%L}"
set grid xtics ytics mytics
set xlabel "values in the section"
set ylabel "µs per operation"
set key left top
set title "read of one value"
plot data using 1:2 with linespoints linewidth 2 title "job context", \
     data using 1:3 with linespoints linewidth 2 dashtype 2 title "its floor (raw system calls)", \
     data using 1:4 with linespoints linewidth 2 title "SQLite, WAL"
set title "durable write of one value"
plot data using 1:5 with linespoints linewidth 2 title "job context", \
     data using 1:6 with linespoints linewidth 2 dashtype 2 title "its floor (raw system calls)", \
     data using 1:7 with linespoints linewidth 2 title "SQLite, WAL"
unset multiplot
