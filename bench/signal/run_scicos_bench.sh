#!/bin/sh
# Runs a Scicos benchmark script headless: run_scicos_bench.sh <scilab-cli> <script.sce>
exec "$1" -nb -quit -f "$2" </dev/null
