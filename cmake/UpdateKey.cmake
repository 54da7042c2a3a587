# The public half of the key that signs update manifests, shipped in the desktop bundle as
# Contents/Resources/update-public.der (an RSA 3072 public key, PKCS #1 DER). Release builds name
# it with MIRN_UPDATE_PUBLIC_KEY; without one, a development key pair is made once in the build
# folder (never in the source tree), so local builds, the release tooling and the tests can sign
# and check updates.
set(MIRN_UPDATE_PUBLIC_KEY "" CACHE FILEPATH
    "Release update public key (RSA 3072, PKCS #1 DER); empty: a development key pair in the build folder")

if(MIRN_UPDATE_PUBLIC_KEY)
    set(MIRN_UPDATE_KEY_FILE "${MIRN_UPDATE_PUBLIC_KEY}")
    set(MIRN_UPDATE_KEY_IS_RELEASE ON)
else()
    set(keys "${CMAKE_BINARY_DIR}/update-keys")
    set(MIRN_UPDATE_KEY_FILE "${keys}/update-public.der")
    set(MIRN_UPDATE_PRIVATE_KEY "${keys}/update-private.pem")
    set(MIRN_UPDATE_KEY_IS_RELEASE OFF)
    if(NOT EXISTS "${MIRN_UPDATE_KEY_FILE}")
        find_program(OPENSSL_COMMAND openssl REQUIRED)
        file(MAKE_DIRECTORY "${keys}")
        execute_process(COMMAND ${OPENSSL_COMMAND} genrsa -out "${MIRN_UPDATE_PRIVATE_KEY}" 3072
                        RESULT_VARIABLE made OUTPUT_QUIET ERROR_QUIET)
        execute_process(COMMAND ${OPENSSL_COMMAND} rsa -in "${MIRN_UPDATE_PRIVATE_KEY}"
                                -RSAPublicKey_out -outform DER -out "${MIRN_UPDATE_KEY_FILE}"
                        RESULT_VARIABLE exported OUTPUT_QUIET ERROR_QUIET)
        if(NOT made EQUAL 0 OR NOT exported EQUAL 0)
            message(FATAL_ERROR "cannot make the development update key pair in ${keys}")
        endif()
    endif()
    message(STATUS "Update key: development key pair in ${keys} (set MIRN_UPDATE_PUBLIC_KEY for a release)")
endif()
