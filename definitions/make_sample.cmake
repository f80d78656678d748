# Makes the sample tree that the README's run command scans: a clean file,
# the EICAR test file and, when the clamav-testfiles package is installed,
# its harmless test program clam.exe.
#   cmake -DSAMPLE_DIR=<dir> -DCLAM_EXE=<path> -P make_sample.cmake
# The test file is spelled in character codes, so that this script holds no
# test signature itself.
file(MAKE_DIRECTORY ${SAMPLE_DIR})
file(WRITE ${SAMPLE_DIR}/clean.txt "A clean text file: there is nothing to find in it.\n")
string(ASCII 88 53 79 33 80 37 64 65 80 91 52 92 80 90 88 53 52 40 80 94 41 55 67 67 41 55 125 36
             69 73 67 65 82 45 83 84 65 78 68 65 82 68 45 65 78 84 73 86 73 82 85 83 45 84 69 83
             84 45 70 73 76 69 33 36 72 43 72 42 EICAR)
file(WRITE ${SAMPLE_DIR}/eicar.com "${EICAR}")
if(EXISTS ${CLAM_EXE})
  file(COPY ${CLAM_EXE} DESTINATION ${SAMPLE_DIR})
else()
  file(REMOVE ${SAMPLE_DIR}/clam.exe)
endif()
