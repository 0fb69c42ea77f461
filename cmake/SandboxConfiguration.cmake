# The built-in endpoints, and the sandbox configuration.
#
# A build normally accepts http://<primary>/xml.asp, https://<primary>/xml.asp and
# http://<secondary>/xml.asp. With PELMATIC_SANDBOX=ON (what scripts/start.sh builds when no
# hosts are configured) it accepts the local pelmatic-sandbox's three loopback ports instead and
# trusts, besides the system's store, the sandbox's own certificate authority: nothing else
# can be reached from such a build, so that authority can vouch for nothing but the sandbox.
option(PELMATIC_SANDBOX "Accept only the local pelmatic-sandbox's loopback endpoints" OFF)

# The sandbox's default ports; its --help shows them, and the sandbox configuration uses them.
set(PELMATIC_SANDBOX_HTTP_PORT 18480 CACHE STRING "The sandbox's port for the primary http endpoint")
set(PELMATIC_SANDBOX_HTTPS_PORT 18443 CACHE STRING "The sandbox's port for the primary https endpoint")
set(PELMATIC_SANDBOX_SECOND_HTTP_PORT 18481 CACHE STRING
    "The sandbox's port for the secondary http endpoint")
foreach(port PELMATIC_SANDBOX_HTTP_PORT PELMATIC_SANDBOX_HTTPS_PORT PELMATIC_SANDBOX_SECOND_HTTP_PORT)
  if(NOT ${port} MATCHES "^[1-9][0-9]*$" OR ${port} GREATER 65535)
    message(FATAL_ERROR "${port} must be a port number, not '${${port}}'")
  endif()
endforeach()

# Where the sandbox keeps its authority: the user's cache folder, as the sandbox itself finds it.
if(DEFINED ENV{XDG_CACHE_HOME} AND IS_ABSOLUTE "$ENV{XDG_CACHE_HOME}")
  set(pelmaticCacheHome "$ENV{XDG_CACHE_HOME}")
else()
  set(pelmaticCacheHome "$ENV{HOME}/.cache")
endif()
set(PELMATIC_SANDBOX_DIRECTORY "${pelmaticCacheHome}/pelmatic-sandbox" CACHE PATH
    "The folder of the sandbox's certificate authority, trusted by a PELMATIC_SANDBOX build")

if(PELMATIC_SANDBOX)
  if(NOT PELMATIC_PRIMARY_HOST MATCHES "\\.example$" OR NOT PELMATIC_SECONDARY_HOST MATCHES "\\.example$")
    message(FATAL_ERROR "PELMATIC_SANDBOX=ON accepts only the local sandbox; it cannot be combined "
                        "with configured hosts (PELMATIC_PRIMARY_HOST, PELMATIC_SECONDARY_HOST)")
  endif()
  if(NOT IS_ABSOLUTE "${PELMATIC_SANDBOX_DIRECTORY}" OR PELMATIC_SANDBOX_DIRECTORY MATCHES "[\"\\\\]")
    message(FATAL_ERROR "PELMATIC_SANDBOX_DIRECTORY must be an absolute path without quotes or "
                        "backslashes, not '${PELMATIC_SANDBOX_DIRECTORY}'")
  endif()
  set(PELMATIC_PRIMARY_ENDPOINT "http://127.0.0.1:${PELMATIC_SANDBOX_HTTP_PORT}/xml.asp")
  set(PELMATIC_PRIMARY_SECURE_ENDPOINT "https://127.0.0.1:${PELMATIC_SANDBOX_HTTPS_PORT}/xml.asp")
  set(PELMATIC_SECONDARY_ENDPOINT "http://127.0.0.1:${PELMATIC_SANDBOX_SECOND_HTTP_PORT}/xml.asp")
  set(PELMATIC_EXTRA_AUTHORITY_FILE "${PELMATIC_SANDBOX_DIRECTORY}/authority.pem")
  set(PELMATIC_SANDBOX_CONFIGURATION 1)
else()
  set(PELMATIC_PRIMARY_ENDPOINT "http://${PELMATIC_PRIMARY_HOST}/xml.asp")
  set(PELMATIC_PRIMARY_SECURE_ENDPOINT "https://${PELMATIC_PRIMARY_HOST}/xml.asp")
  set(PELMATIC_SECONDARY_ENDPOINT "http://${PELMATIC_SECONDARY_HOST}/xml.asp")
  set(PELMATIC_EXTRA_AUTHORITY_FILE "")
  set(PELMATIC_SANDBOX_CONFIGURATION 0)
endif()
foreach(endpoint PELMATIC_PRIMARY_ENDPOINT PELMATIC_PRIMARY_SECURE_ENDPOINT PELMATIC_SECONDARY_ENDPOINT)
  if(${endpoint} MATCHES "[\"\\\\ ]")
    message(FATAL_ERROR "${endpoint} may hold no quote, backslash or space: '${${endpoint}}'")
  endif()
endforeach()
message(STATUS "Accepted endpoints: ${PELMATIC_PRIMARY_ENDPOINT} ${PELMATIC_PRIMARY_SECURE_ENDPOINT} "
               "${PELMATIC_SECONDARY_ENDPOINT}")
