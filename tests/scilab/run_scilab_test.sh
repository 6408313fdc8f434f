#!/bin/sh
# Runs one headless Scicos test script: run_scilab_test.sh <scilab-cli> <script.sce>
# The script's exit status is the test's result; stdin is closed so no prompt can wait.
scilab=$1
script=$2
exec "$scilab" -nb -quit -f "$script" </dev/null
