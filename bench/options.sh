# Sourced by the benchmark scripts: their options, and the figures every one of them prints.
# A script sets `name`, the defaults, and `takes`: the options with a value it has, of --size,
# --files, --rounds and --dir; it defines die and usage. parse_options "$@" then sets size,
# count (--files), rounds, dir and smoke; an option the script does not take is a usage error.
parse_options() {
  while [ $# -gt 0 ]; do
    case "$1" in
      -h|--help) usage; exit 0 ;;
      --smoke) smoke=1; shift ;;
      *)
        if [[ " $takes " != *" $1 "* ]]; then
          echo "$name: unknown option $1" >&2
          usage >&2
          exit 2
        fi
        [ $# -ge 2 ] || die "$1 needs a value"
        case "$1" in
          --size) size="$2" ;;
          --files) count="$2" ;;
          --rounds) rounds="$2" ;;
          --dir) dir="$2" ;;
        esac
        shift 2 ;;
    esac
  done
}

# Ends the script, naming OPTION, unless VALUE is a whole number above 0.
# Usage: require_positive VALUE OPTION [WHAT]   (WHAT: "number of bytes", default "number")
require_positive() {
  [[ "$1" =~ ^[0-9]+$ ]] && [ "$1" -gt 0 ] || die "$2 must be a positive ${3:-number}"
}

# The median of the numbers in $1 (separated by spaces).
median() { tr ' ' '\n' <<<"$1" | grep . | sort -g |
  awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
# $1 over $2, to three decimals; "nan" when $2 is not above 0.
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.3f", a / b; else print "nan" }'; }
