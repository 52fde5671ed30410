# fish completion for veilmark-upload: its options, and files or folders to send.
complete -c veilmark-upload -F
complete -c veilmark-upload -l help -d 'Show the help'
complete -c veilmark-upload -l version -d 'Show the version'
complete -c veilmark-upload -l cli -d 'Upload from the command line instead of opening the window'
complete -c veilmark-upload -l user -x -a '(__fish_complete_users)' -d 'Log in as NAME'
complete -c veilmark-upload -l password-stdin -d 'Read the password from standard input'
complete -c veilmark-upload -l password-file -r -F -d 'Read the password from the first line of FILE'
complete -c veilmark-upload -l ssh-key -r -F -d 'SFTP: log in with this private key'
complete -c veilmark-upload -l accept-host-key -x -d 'SFTP: trust a host key with this fingerprint'
complete -c veilmark-upload -l accept-certificate -x -d 'FTPS: trust a certificate with this SHA-256 fingerprint'
complete -c veilmark-upload -l exclude -x -d 'Leave out matching files (repeatable)'
complete -c veilmark-upload -l include-unlocked -d 'Send pages that are not locked too'
complete -c veilmark-upload -l list -d 'Show what would be sent; send nothing'
