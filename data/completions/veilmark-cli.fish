# fish completion for veilmark-cli: its commands, its options, and files or folders.
set -l commands lock unlock audit
complete -c veilmark-cli -f -n "not __fish_seen_subcommand_from $commands" -a lock -d 'Lock pages or a folder of pages'
complete -c veilmark-cli -f -n "not __fish_seen_subcommand_from $commands" -a unlock -d 'Open locked pages'
complete -c veilmark-cli -f -n "not __fish_seen_subcommand_from $commands" -a audit -d 'Name files that still show locked text'
complete -c veilmark-cli -F -n "__fish_seen_subcommand_from $commands"
complete -c veilmark-cli -l help -d 'Show the help'
complete -c veilmark-cli -l version -d 'Show the version'
complete -c veilmark-cli -s o -l output -r -F -d 'Output file, or folder for folders and several pages'
complete -c veilmark-cli -l password-stdin -d 'Read the password from standard input'
complete -c veilmark-cli -l password-file -r -F -d 'Read the password from the first line of FILE'
complete -c veilmark-cli -l password-env -x -d 'Read the password from the environment variable NAME'
complete -c veilmark-cli -l generate-password -d 'Lock: a new random password, shown once'
complete -c veilmark-cli -l short-password-ok -d 'Lock: no warning for a short password'
complete -c veilmark-cli -l link -d 'Folders: other files as hard links, not copies'
complete -c veilmark-cli -l force -d 'Replace an existing output file'
complete -c veilmark-cli -l force-output -d 'Unlock (classic): write the text even when it does not read as text'
complete -c veilmark-cli -l classic -d 'Lock: write the classic format'
complete -c veilmark-cli -l iterations -x -d 'Lock: the password hash iteration count'
complete -c veilmark-cli -l remember -d 'Lock: the page offers "Remember on this device"'
complete -c veilmark-cli -l no-remember -d 'Lock: the page does not offer "Remember on this device"'
complete -c veilmark-cli -l json -d 'Folders: failures and the summary as JSON lines'
complete -c veilmark-cli -l share-link -d 'Lock: print a link that opens the page at once'
complete -c veilmark-cli -l max-size -x -d 'Refuse an input larger than SIZE (K, M, G)'
complete -c veilmark-cli -s r -l recursive -d 'Include sub-folders'
complete -c veilmark-cli -l inline-assets -d 'Put local style sheets, scripts, images and icons into each page'
complete -c veilmark-cli -l inline-limit -x -d 'The most a page may take in inlined assets (MB)'
complete -c veilmark-cli -s q -l quiet -d 'No summary line'
complete -c veilmark-cli -l exclude -x -d 'Leave matching files out of the output folder'
complete -c veilmark-cli -l no-audit -d 'Lock: skip the audit that ends a folder job'
complete -c veilmark-cli -l source -r -a '(__fish_complete_directories)' -d 'Audit: read the original pages in SRC_DIR'
complete -c veilmark-cli -l json -d 'Audit: each finding as one line of JSON'
complete -c veilmark-cli -l title -x -d "Lock: the prompt's heading and the tab's title"
complete -c veilmark-cli -l instructions -x -d 'Lock: the line above the password field'
complete -c veilmark-cli -l button -x -d "Lock: the unlock button's text"
complete -c veilmark-cli -l wrong-password -x -d 'Lock: what a wrong password is told'
complete -c veilmark-cli -l hint -x -d 'Lock: a line under the password field'
complete -c veilmark-cli -l lang -x -a 'en de fr es it pt nl pl sv ja zh-Hans ar' -d "Lock: the prompt's language for every reader"
complete -c veilmark-cli -l color-accent -x -d "Lock: the prompt's accent colour (#RRGGBB)"
complete -c veilmark-cli -l color-background -x -d "Lock: the prompt's background colour (#RRGGBB)"
complete -c veilmark-cli -l logo -r -d 'Lock: an image over the prompt (PNG, SVG, JPEG, WebP)'
complete -c veilmark-cli -l template -r -d 'Lock: an HTML page of your own around the prompt'
