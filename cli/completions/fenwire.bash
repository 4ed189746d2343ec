# bash completion for fenwire                              -*- shell-script -*-

_fenwire()
{
    local cur prev
    cur=${COMP_WORDS[COMP_CWORD]}
    prev=${COMP_WORDS[COMP_CWORD-1]}

    case $prev in
        -m|--mode)
            COMPREPLY=($(compgen -W 'none prewitt gradient roberts differential laplace sobel' -- "$cur"))
            return ;;
        -t|--threshold)
            COMPREPLY=($(compgen -W 'otsu auto local' -- "$cur"))
            return ;;
        --target|--lines)
            COMPREPLY=($(compgen -W 'white black' -- "$cur"))
            return ;;
        --preset)
            COMPREPLY=($(compgen -W 'photo line-art' -- "$cur"))
            return ;;
        --hysteresis)
            COMPREPLY=($(compgen -W 'auto' -- "$cur"))
            return ;;
        --background|--stroke)
            COMPREPLY=($(compgen -W 'white black' -- "$cur"))
            return ;;
        --output-dir)
            COMPREPLY=($(compgen -d -- "$cur"))
            return ;;
        -a|--amount|-s|--steps|--region|--despeckle|--prune|--smooth|--min-length|\
        --output-format|--max-pixels|--max-memory|-j|--threads|--simplify|--stroke-width)
            return ;;
    esac

    if [[ $cur == -* ]]; then
        COMPREPLY=($(compgen -W '-m --mode -t --threshold -a --amount -s --steps
            --desaturate --no-desaturate --invert --no-thinning --target --lines
            --region --background --keep-alpha --despeckle --prune --preset
            --smooth --color-edges --no-color-edges --nms --no-nms --hysteresis
            --min-length --output-dir --output-format --max-pixels --max-memory
            --untrusted -j --threads -q --quiet --version -h --help --svg
            --simplify --join --curves --stroke --stroke-width' -- "$cur"))
        return
    fi
    COMPREPLY=($(compgen -f -- "$cur"))
} &&
    complete -o filenames -F _fenwire fenwire
