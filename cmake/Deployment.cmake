# Addresses of outside services, fixed at build time. VELMOR_DEPLOYMENT picks the
# defaults; every field stays a cache variable so a build can override one.
set(VELMOR_DEPLOYMENT "release" CACHE STRING "Deployment defaults: release or sandbox")
set_property(CACHE VELMOR_DEPLOYMENT PROPERTY STRINGS release sandbox)
# The packaging's metainfo names this address too; its installed copy takes the configured one.
set(VELMOR_RELEASE_WEBSITE "https://velmor.example")

if(VELMOR_DEPLOYMENT STREQUAL "sandbox")
  set(_sb "http://127.0.0.1:9425")
  set(_d_ServerApiBaseUrl "${_sb}")
  set(_d_WebSiteBaseUrl "${_sb}/site")
  set(_d_GameServerAddress "127.0.0.1:25565")
  set(_d_DiscordInviteUrl "${_sb}/site/discord")
  set(_d_OpenJdkArchiveBaseUrl "${_sb}/openjdk")
  # The digests of the archives the stand-in services serve with their default options
  # (checked by the sandbox's own tests).
  set(_d_OpenJdkArchiveSha256
      "darwin_amd64=2fa4541fda42cd1317a84710df2de5824b153212f7a806e79621abc2035a9dae;darwin_arm64=8eea14119c6d6d53ea080b7c84ed7de61f5b0860b3b2d48bcda58e9cbcdb2adc;linux_amd64=5c7cb1ae2f7b6ec53304322eb08a3739ed342cd8397041bde0ea3e63388d563f;linux_arm64=af608b47a45ca7b5601080b1f7efd44c47b7152c8f810e301c42fc851f13c440;windows_amd64=5ffa0f0ba3da76b87a04116e35e955c0b3efc873d18879bd396671a24ded217c")
  set(_d_VersionManifestBaseUrl "${_sb}/piston-meta")
  set(_d_JavaRuntimeBaseUrl "${_sb}/piston-meta")
  set(_d_ResourcesBaseUrl "${_sb}/resources")
  set(_d_FabricMetaBaseUrl "${_sb}/fabric/v2")
  set(_d_QuiltMetaBaseUrl "${_sb}/quilt/v3")
  set(_d_ForgeMavenBaseUrl "${_sb}/forge-maven")
  set(_d_ForgeFilesBaseUrl "${_sb}/forge-files")
  set(_d_NeoForgeMavenBaseUrl "${_sb}/neoforge-maven")
  set(_d_ModLibraryBaseUrl "${_sb}/modrinth/v2")
  set(_d_ModLibraryFileHosts "127.0.0.1:9425")
else()
  # The community's own addresses are placeholders until it supplies them.
  set(_d_ServerApiBaseUrl "http://play.velmor.example:9425")
  set(_d_WebSiteBaseUrl "${VELMOR_RELEASE_WEBSITE}")
  set(_d_GameServerAddress "play.velmor.example")
  set(_d_DiscordInviteUrl "https://discord.gg/velmor")
  set(_d_OpenJdkArchiveBaseUrl "https://download.java.net")
  set(_d_OpenJdkArchiveSha256
      "linux_amd64=a2def047a73941e01a73739f92755f86b895811afb1f91243db214cff5bdac3f;linux_arm64=08db1392a48d4eb5ea5315cf8f18b89dbaf36cda663ba882cf03c704c9257ec2;darwin_amd64=8fd09e15dc406387a0aba70bf5d99692874e999bf9cd9208b452b5d76ac922d3;darwin_arm64=b3d588e16ec1e0ef9805d8a696591bd518a5cea62567da8f53b5ce32d11d22e4;windows_amd64=b6c17e747ae78cdd6de4d7532b3164b277daee97c007d3eaa2b39cca99882664")
  set(_d_VersionManifestBaseUrl "https://piston-meta.mojang.com")
  set(_d_JavaRuntimeBaseUrl "https://piston-meta.mojang.com")
  set(_d_ResourcesBaseUrl "https://resources.download.minecraft.net")
  set(_d_FabricMetaBaseUrl "https://meta.fabricmc.net/v2")
  set(_d_QuiltMetaBaseUrl "https://meta.quiltmc.org/v3")
  set(_d_ForgeMavenBaseUrl "https://maven.minecraftforge.net")
  set(_d_ForgeFilesBaseUrl "https://files.minecraftforge.net")
  set(_d_NeoForgeMavenBaseUrl "https://maven.neoforged.net")
  set(_d_ModLibraryBaseUrl "https://api.modrinth.com/v2")
  set(_d_ModLibraryFileHosts "cdn.modrinth.com")
endif()

set(VELMOR_DEPLOYMENT_FIELDS
    ServerApiBaseUrl WebSiteBaseUrl GameServerAddress DiscordInviteUrl OpenJdkArchiveBaseUrl
    OpenJdkArchiveSha256 VersionManifestBaseUrl JavaRuntimeBaseUrl ResourcesBaseUrl
    FabricMetaBaseUrl QuiltMetaBaseUrl ForgeMavenBaseUrl ForgeFilesBaseUrl NeoForgeMavenBaseUrl
    ModLibraryBaseUrl ModLibraryFileHosts)

# Switching an existing build folder to another VELMOR_DEPLOYMENT resets the fields to that
# deployment's defaults. The first configure keeps what -D set: there is nothing to reset yet.
if(DEFINED _VELMOR_DEPLOYMENT_APPLIED AND
   NOT "${VELMOR_DEPLOYMENT}" STREQUAL "${_VELMOR_DEPLOYMENT_APPLIED}")
  foreach(field IN LISTS VELMOR_DEPLOYMENT_FIELDS)
    unset(VELMOR_${field} CACHE)
  endforeach()
endif()
set(_VELMOR_DEPLOYMENT_APPLIED "${VELMOR_DEPLOYMENT}" CACHE INTERNAL "")

set(_deployment_lines "")
foreach(field IN LISTS VELMOR_DEPLOYMENT_FIELDS)
  set(VELMOR_${field} "${_d_${field}}" CACHE STRING "Deployment setting ${field}")
  set(value "${VELMOR_${field}}")
  string(REPLACE "\\" "\\\\" value "${value}")
  string(REPLACE "\"" "\\\"" value "${value}")
  string(APPEND _deployment_lines "    {\"${field}\", \"${value}\"},\n")
endforeach()
configure_file(${CMAKE_SOURCE_DIR}/cmake/deployment_build.cpp.in
               ${CMAKE_BINARY_DIR}/generated/deployment_build.cpp @ONLY)
