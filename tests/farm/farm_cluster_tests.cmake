# fxhost farm render on the cluster of this folder's fixture, against one-machine renders. One at
# a time: a case loses a node on purpose.
foreach(case IN ITEMS chunks_match_local lost_node cancel resume)
  add_test(NAME farm.render_${case}
           COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/farm_render_test.sh $<TARGET_FILE:fxhost>
                   ${cluster_sh} ${cluster_dir} ${work_dir} ${case})
  set_tests_properties(farm.render_${case} PROPERTIES FIXTURES_REQUIRED farm_cluster
                                                      RESOURCE_LOCK farm_cluster TIMEOUT 180)
endforeach()
