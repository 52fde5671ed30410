#!/usr/bin/env bash
# Writes a realistic HTML page of about the given size: headings, paragraphs with inline
# markup, lists, tables and some non-ASCII text.  Usage: make_page.sh KILOBYTES OUTPUT
set -euo pipefail
kilobytes=$1 output=$2
awk -v target=$((kilobytes * 1024)) 'BEGIN {
  printf "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Benchmark page</title>\n"
  printf "<style>body { font-family: sans-serif } .note { color: #555 }</style></head>\n<body>\n"
  size = 200
  for (section = 1; size < target; section++) {
    block = sprintf("<h2 id=\"s%d\">Section %d: caf\303\251 &amp; cr\303\250me</h2>\n", section, section)
    block = block sprintf("<p class=\"note\">Paragraph %d with <b>bold</b>, <i>italic</i> and <a href=\"#s%d\">a link</a>. Lorem ipsum dolor sit amet, consectetur adipiscing elit, sed do eiusmod tempor incididunt ut labore et dolore magna aliqua \342\200\224 \360\237\224\222.</p>\n", section, section)
    block = block "<ul><li>first item</li><li>second item</li><li>third &lt;item&gt;</li></ul>\n"
    block = block sprintf("<table><tr><td>%d</td><td>cell</td><td>\316\261\316\262\316\263</td></tr></table>\n", section)
    printf "%s", block
    size += length(block)
  }
  printf "</body></html>\n"
}' > "$output"
