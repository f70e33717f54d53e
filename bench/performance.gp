# The plot of docs/performance.md: time against image size in both link modes, measured (the
# median of the runs) and the floors, for erase + download + verify and for upload.
#
#   gnuplot -c bench/performance.gp DATA_DIR OUTPUT.svg
#
# DATA_DIR holds edv.dat and upload.dat as mirx-bench writes them: KiB, then for the default and
# the fast mode the measured wall time ("?" where not run) and the floor, in seconds.
data = ARG1
set terminal svg size 1000,440 dynamic font "sans,11" background "white"
set output ARG2
set datafile missing "?"
set logscale xy
set xrange [13:320]
set xtics ("16" 16, "64" 64, "256" 256)
set xlabel "image size (KiB)"
set ylabel "time (s)"
set grid
set key top left Left reverse font "sans,9"

set multiplot layout 1,2
do for [part in "edv upload"] {
    set title (part eq "edv" ? "erase + download + verify" : "upload")
    file = data . "/" . part . ".dat"
    plot file using 1:2 with linespoints lc rgb "#c0392b" pt 7 lw 2 title "default: measured", \
         file using 1:3 with lines lc rgb "#c0392b" dt 2 title "default: floor", \
         file using 1:4 with linespoints lc rgb "#2471a3" pt 5 lw 2 title "fast: measured", \
         file using 1:5 with lines lc rgb "#2471a3" dt 2 title "fast: floor"
}
unset multiplot
