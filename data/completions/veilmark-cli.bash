# bash completion for veilmark-cli: its commands, its options, and files or folders where an
# option or argument takes one.
_veilmark_cli() {
  local cur=${COMP_WORDS[COMP_CWORD]} prev=""
  [ "$COMP_CWORD" -gt 0 ] && prev=${COMP_WORDS[COMP_CWORD-1]}
  local commands="lock unlock audit readers rekey relock"
  local options="-o --output --password-stdin --password-file --password-env --generate-password --short-password-ok --force --force-output --classic --iterations
                 --remember --no-remember --remember-days --share-link --max-size -r --recursive --inline-assets --inline-limit
                 --link -q --quiet --exclude --no-audit --source --json --help --version
                 --title --instructions --button --wrong-password --hint --lang --color-accent --color-background
                 --logo --template --keyring --reader --new-password-file --private-assets --public"
  case $prev in
    -o|--output|--password-file|--source|--logo|--template|--keyring|--new-password-file)
      compopt -o filenames 2>/dev/null
      mapfile -t COMPREPLY < <(compgen -f -- "$cur")
      return ;;
    --lang)
      mapfile -t COMPREPLY < <(compgen -W "en de fr es it pt nl pl sv ja zh-Hans ar" -- "$cur")
      return ;;
    --iterations|--remember-days|--max-size|--inline-limit|--password-env|--exclude|--public|--title|--instructions|--button|--wrong-password|--hint|--color-accent|--color-background|--reader)
      COMPREPLY=()
      return ;;
  esac
  local k command=""
  for ((k = 1; k < COMP_CWORD; k++)); do
    if [[ " $commands " == *" ${COMP_WORDS[k]} "* ]]; then
      command=${COMP_WORDS[k]}
      break
    fi
  done
  if [[ $cur == -* ]]; then
    mapfile -t COMPREPLY < <(compgen -W "$options" -- "$cur")
  elif [ -z "$command" ]; then
    mapfile -t COMPREPLY < <(compgen -W "$commands" -- "$cur")
  else
    # A page, several pages or a folder of them.
    compopt -o filenames 2>/dev/null
    mapfile -t COMPREPLY < <(compgen -f -- "$cur")
  fi
}
complete -F _veilmark_cli veilmark-cli
