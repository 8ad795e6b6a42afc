# Sourced by the tool comparison scripts. best NAME COMMAND...: runs COMMAND RUNS times (default
# BEST_RUNS, else 3) and prints the best wall-clock time as "tool NAME <ms> ms".
# paint_peers RUN PICTURE: the oil-paint peers on one picture, each through RUN (best, or a
# script's own timer taking NAME COMMAND...): GraphicsMagick's reading and writing alone, its and
# ImageMagick's -paint 4, GEGL's oilify and G'MIC's fx_painting, all writing PPM.
best() {
    name=$1
    shift
    b=""
    for i in $(seq "${RUNS:-${BEST_RUNS:-3}}"); do
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        t=$(( (t1 - t0) / 1000000 ))
        if [ -z "$b" ] || [ "$t" -lt "$b" ]; then b=$t; fi
    done
    echo "tool $name ${b} ms"
}

paint_peers() {
    run=$1 pic=$2
    $run "io-only: gm convert $pic out.ppm" gm convert "$pic" io.ppm
    $run "gm convert $pic -paint 4 out.ppm" gm convert "$pic" -paint 4 gm_paint.ppm
    $run "convert $pic -paint 4 out.ppm" convert "$pic" -paint 4 im_paint.ppm
    $run "gegl $pic -o out.ppm -- gegl:oilify" gegl "$pic" -o oilify.ppm -- gegl:oilify
    $run "gmic $pic fx_painting 5,2.5,1.5,50,1,0,50,50 -o out.ppm" \
        gmic "$pic" fx_painting 5,2.5,1.5,50,1,0,50,50 -o painting.ppm
}
