// The strong format's writer (version 2), exactly as lockcore writes it: one random content key
// (CK) wrapped into key slots (a password slot under a key from PBKDF2-HMAC-SHA256, a link slot
// under a key from HKDF-SHA256 of a random token), and the page's text sealed under a page key
// derived from CK with HKDF-SHA256, in chunks whose nonces carry the chunk's index and a
// last-chunk flag. docs/locked-page-formats.md describes every byte. The build puts this file
// into the locking page after StrongFormat and the templates (StrongPageV2Before, ...).
//
// StrongLockedPageV2 ( text, options, progress ) resolves to { page, linkToken }:
//   options.password, options.iterations, options.remember ("off" or the days a remembered key
//   lasts), options.shareLink (adds a link slot; linkToken is then its base64url token, else
//   null), and options.random: the random values to use instead of fresh ones ({ site, salt,
//   contentKey, passwordNonce, linkNonce, linkToken, pageSalt }, Uint8Arrays), for tests that
//   compare this writer with lockcore's byte for byte; options.look: the owner's words and look
//   for the prompt ({ title, instructions, button, wrongPassword, hint, lang, accent, background,
//   logo }, each optional; texts as given, colours "#RRGGBB", the logo a data: address), checked
//   beforehand as lockcore checks them; options.frame: an owner's template filled in around the
//   prompt ({ before, after }, as lockcore's OwnerTemplate makes them). progress ( fraction ) is
//   called as chunks are sealed.

function StrongBase64 ( bytes ) {
  var parts = [ ];
  for ( var i = 0; i < bytes.length; i += 32768 )
    parts.push ( String.fromCharCode.apply ( null, bytes.subarray ( i, i + 32768 ) ) );
  return btoa ( parts.join ( "" ) );
}

function StrongBase64Url ( bytes ) {
  return StrongBase64 ( bytes ).replace ( /\+/g, "-" ).replace ( /\//g, "_" ).replace ( /=+$/, "" );
}

function StrongHeaderV2 ( site, iterations, salt ) {
  return StrongFormat.kV2Header.replace ( "{SITE}", site ).replace ( "{N}", iterations ).replace ( "{SALT}", salt )
    .replace ( "{CHUNK}", StrongFormat.kChunkSize );
}

// Chunk i's nonce: i as 11 bytes big-endian, then 1 for the last chunk, 0 for the others.
function StrongChunkNonce ( index, last ) {
  var nonce = new Uint8Array ( 12 );
  for ( var at = 10, rest = index; at >= 0; at--, rest = Math.floor ( rest / 256 ) ) nonce [ at ] = rest % 256;
  nonce [ 11 ] = last ? 1 : 0;
  return nonce;
}

// The element's fields for the owner's look, in their fixed order, as lockcore writes them: texts
// percent-encoded as encodeURIComponent writes them, colours in upper case.
function StrongLookFields ( look ) {
  var fields = "";
  if ( !look ) return fields;
  [ [ "title", "title" ], [ "instructions", "instructions" ], [ "button", "button" ],
    [ "wrong-password", "wrongPassword" ], [ "hint", "hint" ] ].forEach ( function ( field ) {
    if ( look [ field [ 1 ] ] ) fields += " data-" + field [ 0 ] + "=\"" + encodeURIComponent ( look [ field [ 1 ] ] ) + "\"";
  } );
  if ( look.lang ) fields += " data-lang=\"" + look.lang + "\"";
  if ( look.accent ) fields += " data-accent=\"" + look.accent.toUpperCase ( ) + "\"";
  if ( look.background ) fields += " data-background=\"" + look.background.toUpperCase ( ) + "\"";
  if ( look.logo ) fields += " data-logo=\"" + look.logo + "\"";
  return fields;
}

function StrongLockedPageV2 ( text, options, progress ) {
  var subtle = window.crypto.subtle, encoder = new TextEncoder ( ), given = options.random || { };
  function Random ( size, value ) { return value || window.crypto.getRandomValues ( new Uint8Array ( size ) ); }
  var site = StrongBase64Url ( Random ( 16, given.site ) ), salt = Random ( 16, given.salt );
  var contentKey = Random ( 32, given.contentKey ), pageSalt = Random ( 16, given.pageSalt );
  var iterations = options.iterations, header = StrongHeaderV2 ( site, iterations, StrongBase64 ( salt ) );
  var linkToken = options.shareLink ? Random ( 16, given.linkToken ) : null, lookFields = StrongLookFields ( options.look );

  function AesKey ( bits, use ) { return subtle.importKey ( "raw", bits, "AES-GCM", false, [ use ] ); }
  function Hkdf ( secret, salt, info ) {
    return subtle.importKey ( "raw", secret, "HKDF", false, [ "deriveBits" ] ).then ( function ( base ) {
      return subtle.deriveBits ( { name: "HKDF", hash: "SHA-256", salt: salt, info: encoder.encode ( info ) }, base, 256 );
    } );
  }
  function Seal ( key, nonce, aad, plain ) {
    var algorithm = { name: "AES-GCM", iv: nonce, tagLength: 128 };
    if ( aad !== null ) algorithm.additionalData = encoder.encode ( aad );
    return subtle.encrypt ( algorithm, key, plain ).then ( function ( sealed ) { return new Uint8Array ( sealed ); } );
  }
  // A slot: CK sealed under the slot's key, the header and the slot's kind authenticated.
  function Slot ( kind, kekBits, nonce ) {
    return AesKey ( kekBits, "encrypt" ).then ( function ( kek ) {
      var suffix = kind == "p" ? StrongFormat.kV2PasswordSlotSuffix : StrongFormat.kV2LinkSlotSuffix;
      return Seal ( kek, nonce, header + suffix, contentKey );
    } ).then ( function ( wrapped ) { return kind + "." + StrongBase64 ( nonce ) + "." + StrongBase64 ( wrapped ); } );
  }

  var slots = [ subtle.importKey ( "raw", encoder.encode ( options.password ), "PBKDF2", false, [ "deriveBits" ] ).then ( function ( base ) {
    return subtle.deriveBits ( { name: "PBKDF2", hash: "SHA-256", salt: salt, iterations: iterations }, base, 256 );
  } ).then ( function ( bits ) { return Slot ( "p", bits, Random ( 12, given.passwordNonce ) ); } ) ];
  if ( linkToken )
    slots.push ( Hkdf ( linkToken, new Uint8Array ( 0 ), StrongFormat.kV2LinkKeyInfo + site ).then ( function ( bits ) {
      return Slot ( "k", bits, Random ( 12, given.linkNonce ) );
    } ) );

  var plain = encoder.encode ( text ), size = StrongFormat.kChunkSize;
  var count = Math.max ( 1, Math.ceil ( plain.length / size ) ), chunks = [ ];
  function SealChunks ( key, index ) {
    if ( index == count ) return chunks;
    var last = index == count - 1;
    return Seal ( key, StrongChunkNonce ( index, last ), null,
                  plain.subarray ( index * size, Math.min ( plain.length, ( index + 1 ) * size ) ) ).then ( function ( sealed ) {
      chunks.push ( StrongBase64 ( sealed ) );
      if ( progress ) progress ( ( index + 1 ) / count );
      // A pause between chunks lets the page paint its progress.
      return new Promise ( function ( resolve ) { setTimeout ( resolve, 0 ); } );
    } ).then ( function ( ) { return SealChunks ( key, index + 1 ); } );
  }
  var sealedText = Hkdf ( contentKey, pageSalt, StrongFormat.kV2PageKeyInfo + site ).then ( function ( bits ) {
    return AesKey ( bits, "encrypt" );
  } ).then ( function ( pageKey ) { return SealChunks ( pageKey, 0 ); } );

  return Promise.all ( [ Promise.all ( slots ), sealedText ] ).then ( function ( results ) {
    var element = StrongFormat.kLockedElementStart + " data-version=\"" + StrongFormat.kStrongVersion2 + "\" data-site=\"" + site
      + "\" data-iterations=\"" + iterations + "\" data-salt=\"" + StrongBase64 ( salt )
      + "\" data-page-salt=\"" + StrongBase64 ( pageSalt ) + "\" data-slots=\"" + results [ 0 ].join ( " " )
      + "\" data-remember=\"" + options.remember + "\"" + lookFields + ( options.frame ? " data-template=\"1\"" : "" ) + ">"
      + results [ 1 ].join ( "\n" );
    // An owner's template: its text around our element and the unlock script that follows it.
    var page = options.frame ? options.frame.before + element + StrongPageV2Texts [ 0 ].script + options.frame.after
      : StrongPageV2Before + element + StrongFormat.kLockedElementEnd + ( lookFields ? StrongPageV2LookAfter : StrongPageV2After );
    return { page: page, linkToken: linkToken && StrongBase64Url ( linkToken ) };
  } );
}
