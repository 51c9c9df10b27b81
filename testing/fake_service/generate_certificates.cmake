# Makes the test certificate authorities and the server certificate with the openssl command.
# Run as: cmake -DOPENSSL=<openssl> -DOUT=<folder> -P generate_certificates.cmake
# The keys live only in the build folder.
#
# The keys are RSA, not ECDSA: wine's crypt32 (8.0) checks an ECDSA certificate signature
# wrongly when its r or s is shorter than the curve size (a leading zero byte, about one
# signature in 128), so a test authority made with bad luck would be untrusted under wine
# and every HTTPS test there would fail. RSA signatures always have the key's full length.
cmake_minimum_required(VERSION 3.25)

file(MAKE_DIRECTORY ${OUT})

function(run_openssl)
  execute_process(COMMAND ${OPENSSL} ${ARGN} WORKING_DIRECTORY ${OUT}
                  RESULT_VARIABLE result OUTPUT_VARIABLE output ERROR_VARIABLE output)
  if(NOT result EQUAL 0)
    message(FATAL_ERROR "openssl ${ARGN} failed:\n${output}")
  endif()
endfunction()

function(make_authority name subject)
  run_openssl(req -x509 -newkey rsa:2048 -nodes
              -keyout ${name}.key -out ${name}.pem -days 3650 -subj ${subject}
              -addext "basicConstraints=critical,CA:TRUE"
              -addext "keyUsage=critical,keyCertSign,cRLSign")
endfunction()

make_authority(ca "/CN=Velkora Test Authority")
make_authority(foreign_ca "/CN=Velkora Foreign Test Authority")

file(WRITE ${OUT}/server.ext
  "basicConstraints=critical,CA:FALSE\n"
  "keyUsage=critical,digitalSignature,keyEncipherment\n"
  "extendedKeyUsage=serverAuth\n"
  "subjectAltName=DNS:localhost,IP:127.0.0.1\n")
run_openssl(req -newkey rsa:2048 -nodes
            -keyout server.key -out server.csr -subj "/CN=localhost")
run_openssl(x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 4097
            -days 825 -extfile server.ext -out server.pem)
