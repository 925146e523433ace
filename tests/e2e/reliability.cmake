# End-to-end tests of two real copies under network trouble: impaired matches, a rogue sender,
# port 4444 taken, and a soak of the sanitizer build (build-asan/ in the source folder, built
# by the test command before the end-to-end tests). Included from tests/e2e/CMakeLists.txt.
# Together they take about five minutes.
gravelock_e2e_test(impaired_clean test_impaired.py 90 --condition clean --seconds 20)
gravelock_e2e_test(impaired_bad test_impaired.py 90 --condition bad --seconds 20)
gravelock_e2e_test(spray test_spray.py 150 --seconds 30 --rate 1000)
gravelock_e2e_test(port_trouble test_port_trouble.py 90)
# Two hosts (network namespaces joined by a veth pair), a clean link and a delayed, lossy one.
gravelock_e2e_test(two_hosts test_two_hosts.py 120)
gravelock_e2e_test(two_hosts_impaired test_two_hosts.py 90 --impaired --seconds 15)
gravelock_e2e_test(soak test_soak.py 180
    --seconds 60 --binary ${PROJECT_SOURCE_DIR}/build-asan/gravelock)
