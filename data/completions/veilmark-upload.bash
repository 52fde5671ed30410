# bash completion for veilmark-upload: its options, and files or folders to send.
_veilmark_upload() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}
  local options="--cli --user --password-stdin --password-file --ssh-key --accept-host-key
                 --accept-certificate --exclude --include-unlocked --list --help --version"
  case $prev in
    --password-file|--ssh-key)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return ;;
    --user|--accept-host-key|--accept-certificate|--exclude)
      COMPREPLY=()
      return ;;
  esac
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  else
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _veilmark_upload veilmark-upload
