# Sourced by the scripts that build a Qt for the project: the cache directory
# outside the clone where the finished installs are kept.
# default_cache: /var/cache/nr-hdx when it is (or can be made) writable, else
# ${XDG_CACHE_HOME:-$HOME/.cache}/nr-hdx.
default_cache() {
  if { [ -d /var/cache/nr-hdx ] && [ -w /var/cache/nr-hdx ]; } ||
    { [ ! -e /var/cache/nr-hdx ] && [ -w /var/cache ]; }; then
    echo /var/cache/nr-hdx
  else
    echo "${XDG_CACHE_HOME:-$HOME/.cache}/nr-hdx"
  fi
}
