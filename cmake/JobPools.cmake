# Ninja runs as many compile and link jobs as there are cores, but a batch of
# sanitized test sources needs up to about 5 GB to compile and a test
# executable about 3 GB to link: on a machine with many cores and little memory
# that would run out of memory. Pools sized from the memory bound both, at
# least one job and at most one per core. A value the user chose is kept.
cmake_host_system_information(RESULT memory_mib QUERY TOTAL_PHYSICAL_MEMORY)
cmake_host_system_information(RESULT core_count QUERY NUMBER_OF_LOGICAL_CORES)

function(vantely_jobs_within_memory result mib_per_job)
  math(EXPR jobs "${memory_mib} / ${mib_per_job}")
  if(jobs LESS 1)
    set(jobs 1)
  elseif(jobs GREATER core_count)
    set(jobs ${core_count})
  endif()
  set(${result} ${jobs} PARENT_SCOPE)
endfunction()

vantely_jobs_within_memory(compile_jobs 5120)
vantely_jobs_within_memory(link_jobs 3072)
set_property(GLOBAL APPEND PROPERTY JOB_POOLS vantely_compile=${compile_jobs} vantely_link=${link_jobs})
if(NOT DEFINED CMAKE_JOB_POOL_COMPILE)
  set(CMAKE_JOB_POOL_COMPILE vantely_compile)
endif()
if(NOT DEFINED CMAKE_JOB_POOL_LINK)
  set(CMAKE_JOB_POOL_LINK vantely_link)
endif()
