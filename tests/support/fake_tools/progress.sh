#!/bin/sh
# Progress lines as ffmpeg and the download tool print them.
echo frame=1
echo out_time_us=5000000
echo 'VELK_DOWNLOAD  45.3%% '
echo progress=end
