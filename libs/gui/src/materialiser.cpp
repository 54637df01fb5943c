#include "materialiser.h"

#include <cmath>
#include <string>

#include <fmt/format.h>

#include "app_settings.h"
#include "flex_layout.h"
#include "icon_widget.h"
#include "quillset/gui/custom_element.h"
#include "quillset/logging/log.h"
#include "window_state.h"

namespace quillset::gui::detail {
namespace {

constexpr std::string_view kLogTarget = "gui::window";

// The object-data keys of the widgets this file makes, looked up once.
struct Quarks {
  GQuark kind = g_quark_from_static_string("quillset-kind");
  GQuark click = g_quark_from_static_string("quillset-click");
  GQuark style_class = g_quark_from_static_string("quillset-style-class");
  GQuark label = g_quark_from_static_string("quillset-accessible-label");
  GQuark hidden = g_quark_from_static_string("quillset-accessible-hidden");
  GQuark icon = g_quark_from_static_string("quillset-icon");
};
const Quarks& quarks() {
  static const Quarks all;
  return all;
}

// What a widget already shows, kept as object data so that a re-render that
// changes nothing costs GTK no restyle, relayout or new texture.
const std::string* widget_string(GtkWidget* widget, GQuark quark) {
  return static_cast<const std::string*>(g_object_get_qdata(G_OBJECT(widget), quark));
}
void set_widget_string(GtkWidget* widget, GQuark quark, std::string value) {
  g_object_set_qdata_full(G_OBJECT(widget), quark, new std::string(std::move(value)),
                          [](gpointer data) { delete static_cast<std::string*>(data); });
}

std::string widget_kind(GtkWidget* widget) {
  const auto* kind = static_cast<const std::string*>(g_object_get_qdata(G_OBJECT(widget), quarks().kind));
  return kind ? *kind : std::string();
}

void set_widget_kind(GtkWidget* widget, std::string kind) {
  g_object_set_qdata_full(G_OBJECT(widget), quarks().kind, new std::string(std::move(kind)),
                          [](gpointer data) { delete static_cast<std::string*>(data); });
}

struct ClickData {
  std::weak_ptr<AppCore> core;
  std::uint64_t window_id;
  ClickHandler handler;
};

void on_button_clicked(GtkButton* button, gpointer) {
  auto* data = static_cast<ClickData*>(g_object_get_qdata(G_OBJECT(button), quarks().click));
  if (data == nullptr || !data->handler) {
    return;
  }
  auto core = data->core.lock();
  if (!core) {
    return;
  }
  auto* windows = core->windows();
  Window* window = windows ? windows->find(data->window_id) : nullptr;
  if (window == nullptr) {
    return;
  }
  // A copy: the handler may re-render the tree that owns it.
  ClickHandler handler = data->handler;
  UiJob job([&handler, window](AppCore& app) { handler(*window, app.context()); });
  core->run_ui_job(job);
}

std::string_view role_kind_suffix(const Element& e) {
  static const char* names[] = {"generic", "group",   "region", "main",  "status", "document",    "banner",
                                "heading", "label",   "img",    "button", "alert", "presentation"};
  return e.accessible_role ? names[static_cast<int>(*e.accessible_role)] : "none";
}

template <class T>
void overlay_field(T& target, const T& own, const T& unset) {
  if (own != unset) {
    target = own;
  }
}

// What the view element `own` sets, over the root of its view's tree.
void overlay_view_element(Element& root, const Element& own) {
  const Style unset;
  Style& t = root.style;
  const Style& o = own.style;
  overlay_field(t.direction, o.direction, unset.direction);
  overlay_field(t.grow, o.grow, unset.grow);
  overlay_field(t.shrink, o.shrink, unset.shrink);
  overlay_field(t.basis, o.basis, unset.basis);
  overlay_field(t.width, o.width, unset.width);
  overlay_field(t.height, o.height, unset.height);
  overlay_field(t.min_width, o.min_width, unset.min_width);
  overlay_field(t.min_height, o.min_height, unset.min_height);
  overlay_field(t.max_width, o.max_width, unset.max_width);
  overlay_field(t.max_height, o.max_height, unset.max_height);
  overlay_field(t.gap, o.gap, unset.gap);
  overlay_field(t.padding, o.padding, unset.padding);
  overlay_field(t.align_items, o.align_items, unset.align_items);
  overlay_field(t.justify_content, o.justify_content, unset.justify_content);
  overlay_field(t.overflow, o.overflow, unset.overflow);
  overlay_field(t.background, o.background, unset.background);
  overlay_field(t.text_color, o.text_color, unset.text_color);
  overlay_field(t.border_color, o.border_color, unset.border_color);
  overlay_field(t.border_width, o.border_width, unset.border_width);
  overlay_field(t.corner_radius, o.corner_radius, unset.corner_radius);
  overlay_field(t.font_size, o.font_size, unset.font_size);
  overlay_field(t.font_weight, o.font_weight, unset.font_weight);
  overlay_field(t.font_family, o.font_family, unset.font_family);
  overlay_field(t.line_height, o.line_height, unset.line_height);
  overlay_field(t.text_align, o.text_align, unset.text_align);
  overlay_field(t.wrap, o.wrap, unset.wrap);
  if (!own.element_id.empty()) root.element_id = own.element_id;
  if (own.accessible_role) root.accessible_role = own.accessible_role;
  if (!own.accessible_label.empty()) root.accessible_label = own.accessible_label;
  if (own.focus) root.focus = own.focus;
}

GtkAccessibleRole gtk_role(AccessibleRole role) {
  switch (role) {
    case AccessibleRole::Generic:
      return GTK_ACCESSIBLE_ROLE_GENERIC;
    case AccessibleRole::Group:
      return GTK_ACCESSIBLE_ROLE_GROUP;
    // GTK 4.8 exports its landmark roles (region, main, banner, landmark,
    // navigation) to AT-SPI as "filler", the role of a container without
    // meaning, so a region and the main content would sound alike. These
    // two take the closest roles that reach AT-SPI as roles of their own: a
    // group ("panel") for a labelled section, a document ("document text")
    // for the main content.
    case AccessibleRole::Region:
      return GTK_ACCESSIBLE_ROLE_GROUP;
    case AccessibleRole::Main:
      return GTK_ACCESSIBLE_ROLE_DOCUMENT;
    case AccessibleRole::Status:
      return GTK_ACCESSIBLE_ROLE_STATUS;
    case AccessibleRole::Document:
      return GTK_ACCESSIBLE_ROLE_DOCUMENT;
    case AccessibleRole::Banner:
      return GTK_ACCESSIBLE_ROLE_BANNER;
    case AccessibleRole::Heading:
      return GTK_ACCESSIBLE_ROLE_HEADING;
    case AccessibleRole::Label:
      return GTK_ACCESSIBLE_ROLE_LABEL;
    case AccessibleRole::Img:
      return GTK_ACCESSIBLE_ROLE_IMG;
    case AccessibleRole::Button:
      return GTK_ACCESSIBLE_ROLE_BUTTON;
    case AccessibleRole::Alert:
      return GTK_ACCESSIBLE_ROLE_ALERT;
    case AccessibleRole::Presentation:
      return GTK_ACCESSIBLE_ROLE_PRESENTATION;
  }
  return GTK_ACCESSIBLE_ROLE_GENERIC;
}

// One render's walk over its element tree.
struct Materialiser {
  WindowState& state;

  float to_px(const Length& length) const { return state.length_px(length); }

  std::optional<LayoutLength> layout_length(const std::optional<Length>& length) const {
    if (!length) {
      return std::nullopt;
    }
    if (length->unit == Length::Unit::Relative) {
      return LayoutLength{length->value, true};
    }
    return LayoutLength{to_px(*length), false};
  }

  LayoutBox layout_of(const Style& style) const {
    LayoutBox box;
    box.column = style.direction == FlexDirection::Column;
    box.grow = style.grow;
    box.shrink = style.shrink;
    box.basis = layout_length(style.basis);
    box.width = layout_length(style.width);
    box.height = layout_length(style.height);
    box.min_width = layout_length(style.min_width);
    box.min_height = layout_length(style.min_height);
    box.max_width = layout_length(style.max_width);
    box.max_height = layout_length(style.max_height);
    box.gap = style.gap ? to_px(*style.gap) : 0;
    box.align_items = style.align_items;
    box.justify = style.justify_content;
    return box;
  }

  std::optional<std::string> color(const std::optional<std::string>& key) const {
    if (!key) {
      return std::nullopt;
    }
    if (auto rgba = state.core().context().resolve_color(*key)) {
      return rgba->css();
    }
    return std::nullopt;
  }

  Rgba tint_of(const Element& e) const {
    if (e.style.text_color) {
      if (auto rgba = state.core().context().resolve_color(*e.style.text_color)) {
        return *rgba;
      }
    }
    // Without a theme colour the icon takes the widget's own text colour.
    return Rgba{0, 0, 0, 255};
  }

  std::string padding_rules(const Style& s) const {
    const auto& p = s.padding;
    if (p == Edges<Length>{}) {
      return {};
    }
    return fmt::format("padding:{}px {}px {}px {}px;", to_px(p.top), to_px(p.right), to_px(p.bottom), to_px(p.left));
  }

  // The element's CSS goes into the window's sheet under a class of its own.
  void style_widget(GtkWidget* widget, const Element& e) {
    std::string rules;
    const Style& s = e.style;
    if (auto c = color(s.background)) rules += fmt::format("background-color:{};background-image:none;", *c);
    if (auto c = color(s.text_color)) rules += fmt::format("color:{};", *c);
    if (auto c = color(s.border_color)) {
      rules += fmt::format("border:{}px solid {};", s.border_width ? to_px(*s.border_width) : 1.0f, *c);
    }
    if (s.corner_radius) rules += fmt::format("border-radius:{}px;", to_px(*s.corner_radius));
    if (e.kind == ElementKind::Button) {
      // GTK reports a widget's content box as its accessible extents, so a
      // button's own padding would leave its edges out of what assistive
      // technology sees; its child carries the padding instead.
      rules += "padding:0;";
    } else {
      rules += padding_rules(s);
    }
    if (s.font_size) rules += fmt::format("font-size:{}px;", to_px(*s.font_size));
    if (s.font_weight) rules += fmt::format("font-weight:{};", *s.font_weight);
    if (s.font_family) rules += fmt::format("font-family:\"{}\";", *s.font_family);

    apply_style_class(widget, rules);
  }

  void apply_style_class(GtkWidget* widget, const std::string& rules) {
    // Equal rules share one class, named once per window: a widget whose
    // rules did not change keeps its class, and a render that brings no new
    // rules leaves the sheet as it is.
    const std::string name = rules.empty() ? std::string() : state.style_class(rules);
    auto* old = static_cast<const char*>(g_object_get_qdata(G_OBJECT(widget), quarks().style_class));
    if (old != nullptr && name == old) {
      return;
    }
    if (old != nullptr) {
      gtk_widget_remove_css_class(widget, old);
    }
    if (name.empty()) {
      g_object_set_qdata(G_OBJECT(widget), quarks().style_class, nullptr);
      return;
    }
    gtk_widget_add_css_class(widget, name.c_str());
    g_object_set_qdata_full(G_OBJECT(widget), quarks().style_class, g_strdup(name.c_str()), g_free);
  }

  // Sets the accessible label, or resets it for nullptr, unless it already
  // is so: every change goes out to the accessibility bus.
  static void accessible_label(GtkWidget* widget, const std::string* label) {
    const std::string* current = widget_string(widget, quarks().label);
    const bool unset_now = current == nullptr;
    if (label == nullptr ? unset_now : (!unset_now && *current == *label)) {
      return;
    }
    if (label == nullptr) {
      gtk_accessible_reset_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL);
      g_object_set_qdata(G_OBJECT(widget), quarks().label, nullptr);
    } else {
      gtk_accessible_update_property(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_PROPERTY_LABEL, label->c_str(), -1);
      set_widget_string(widget, quarks().label, *label);
    }
  }

  void common(GtkWidget* widget, const Element& e) {
    gtk_widget_set_name(widget, e.element_id.empty() ? nullptr : e.element_id.c_str());
    if (!e.accessible_label.empty()) {
      accessible_label(widget, &e.accessible_label);
    } else if (e.kind == ElementKind::Text || (e.kind == ElementKind::Button && e.children.empty())) {
      // A text, and a button showing one, are read as that text. GTK names
      // them so itself, but only when the text changes; without a label
      // property it falls back to the type name ("GtkLabel", "GtkButton").
      accessible_label(widget, &e.content);
    } else if (e.kind == ElementKind::Custom) {
      // A kit's own widget may name itself.
      accessible_label(widget, nullptr);
    } else {
      // Without a label property GTK 4.8 names every element whose role is
      // not a plain container after its GObject type ("QuillsetIcon"); an
      // empty label keeps such internals off the accessibility tree.
      static const std::string none;
      accessible_label(widget, &none);
    }
    gtk_widget_set_overflow(widget, e.style.overflow == Overflow::Hidden ? GTK_OVERFLOW_HIDDEN : GTK_OVERFLOW_VISIBLE);
    set_layout_box(widget, layout_of(e.style));
    style_widget(widget, e);
    if (e.focus) {
      gtk_widget_set_focusable(widget, TRUE);
      state.note_focus_widget(e.focus->id(), widget);
    }
  }

  // Places `children` under `parent`, reusing what is there.
  void reconcile_children(GtkWidget* parent, const std::vector<Element>& children) {
    GtkWidget* existing = gtk_widget_get_first_child(parent);
    for (const Element& child : children) {
      GtkWidget* next = existing ? gtk_widget_get_next_sibling(existing) : nullptr;
      GtkWidget* widget = build(child, existing);
      if (widget != existing) {
        gtk_widget_insert_before(widget, parent, existing);
        if (existing) {
          gtk_widget_unparent(existing);
        }
      }
      existing = next;
    }
    while (existing) {
      GtkWidget* next = gtk_widget_get_next_sibling(existing);
      gtk_widget_unparent(existing);
      existing = next;
    }
  }

  GtkWidget* build(const Element& e, GtkWidget* existing) {
    if (e.kind == ElementKind::View) {
      if (!e.view) {
        return build(div(), existing);
      }
      state.note_rendered_view(e.view->entity_id());
      Element tree = e.view->render(state.window(), state.core().context());
      // The view element stands where its tree's root stands, so what it
      // sets of its own (size, flex, ...) applies to that root: the kit's
      // root view gives its content the room left under the title bar so.
      overlay_view_element(tree, e);
      return build(tree, existing);
    }
    std::string kind = kind_of(e);
    GtkWidget* widget = existing && widget_kind(existing) == kind ? existing : nullptr;
    const bool fresh = widget == nullptr;
    switch (e.kind) {
      case ElementKind::Div:
        if (fresh) widget = flex_box_new(gtk_role(e.accessible_role.value_or(AccessibleRole::Generic)));
        common(widget, e);
        reconcile_children(widget, e.children);
        break;
      case ElementKind::Text:
        widget = build_text(e, widget);
        break;
      case ElementKind::Icon:
      case ElementKind::Spinner:
        widget = build_icon(e, widget);
        break;
      case ElementKind::Button:
        widget = build_button(e, widget);
        break;
      case ElementKind::DragArea: {
        if (fresh) {
          widget = gtk_window_handle_new();
          gtk_window_handle_set_child(GTK_WINDOW_HANDLE(widget), flex_box_new(GTK_ACCESSIBLE_ROLE_GENERIC));
        }
        common(widget, e);
        GtkWidget* inner = gtk_window_handle_get_child(GTK_WINDOW_HANDLE(widget));
        LayoutBox inner_box = layout_of(e.style);
        inner_box.width = LayoutLength{1, true};
        inner_box.height = LayoutLength{1, true};
        set_layout_box(inner, inner_box);
        reconcile_children(inner, e.children);
        break;
      }
      case ElementKind::WindowControl:
        widget = build_window_control(e, widget);
        break;
      case ElementKind::Custom:
        if (fresh) widget = e.custom->create(state.window(), state.core().context());
        else e.custom->update(widget, state.window(), state.core().context());
        common(widget, e);
        break;
      case ElementKind::View:
        break;
    }
    if (fresh) {
      set_widget_kind(widget, std::move(kind));
    }
    return widget;
  }

  std::string kind_of(const Element& e) const {
    switch (e.kind) {
      case ElementKind::Div:
        return fmt::format("div:{}", role_kind_suffix(e));
      case ElementKind::Text:
        return "text";
      case ElementKind::Icon:
        return "icon";
      case ElementKind::Spinner:
        return e.asset_path.empty() ? "spinner" : "icon";
      case ElementKind::Button:
        return "button";
      case ElementKind::DragArea:
        return "drag-area";
      case ElementKind::WindowControl:
        return fmt::format("window-control:{}", static_cast<int>(e.control));
      case ElementKind::Custom:
        return fmt::format("custom:{}", e.custom ? e.custom->kind_name() : "");
      case ElementKind::View:
        return "view";
    }
    return "";
  }

  GtkWidget* build_text(const Element& e, GtkWidget* widget) {
    if (widget == nullptr) {
      widget = gtk_label_new(nullptr);
    }
    GtkLabel* label = GTK_LABEL(widget);
    if (g_strcmp0(gtk_label_get_text(label), e.content.c_str()) != 0) {
      gtk_label_set_text(label, e.content.c_str());
    }
    const TextWrap wrap = e.style.wrap.value_or(TextWrap::Normal);
    gtk_label_set_wrap(label, wrap == TextWrap::Normal);
    // Between words only: a word wider than its line stays whole. Falling back
    // to breaks between characters would also make every measure of the
    // label's minimum width lay the text out one character per line.
    gtk_label_set_wrap_mode(label, PANGO_WRAP_WORD);
    gtk_label_set_single_line_mode(label, wrap != TextWrap::Normal);
    // PangoLayout's ellipsis is "…" (U+2026).
    gtk_label_set_ellipsize(label, wrap == TextWrap::Truncate ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    const TextAlign align = e.style.text_align.value_or(TextAlign::Left);
    switch (align) {
      case TextAlign::Left:
        gtk_label_set_justify(label, GTK_JUSTIFY_LEFT);
        gtk_label_set_xalign(label, 0.0f);
        break;
      case TextAlign::Center:
        gtk_label_set_justify(label, GTK_JUSTIFY_CENTER);
        gtk_label_set_xalign(label, 0.5f);
        break;
      case TextAlign::Right:
        gtk_label_set_justify(label, GTK_JUSTIFY_RIGHT);
        gtk_label_set_xalign(label, 1.0f);
        break;
    }
    PangoAttrList* attrs = pango_attr_list_new();
    if (e.style.line_height) {
      pango_attr_list_insert(attrs, pango_attr_line_height_new(*e.style.line_height));
    }
    // New attributes, even equal ones, make the label lay its text out anew.
    PangoAttrList* current = gtk_label_get_attributes(label);
    if (current == nullptr || !pango_attr_list_equal(current, attrs)) {
      gtk_label_set_attributes(label, attrs);
    }
    pango_attr_list_unref(attrs);
    common(widget, e);
    return widget;
  }

  GtkWidget* build_icon(const Element& e, GtkWidget* widget) {
    if (e.kind == ElementKind::Spinner && e.asset_path.empty()) {
      if (widget == nullptr) {
        widget = gtk_spinner_new();
      }
      gtk_spinner_set_spinning(GTK_SPINNER(widget), TRUE);
      common(widget, e);
      hide_when_unlabelled(widget, e);
      return widget;
    }
    if (widget == nullptr) {
      widget = icon_widget_new();
    }
    int size = 16;
    if (e.style.width && e.style.width->unit != Length::Unit::Relative) {
      size = static_cast<int>(std::lround(to_px(*e.style.width)));
    } else if (e.style.height && e.style.height->unit != Length::Unit::Relative) {
      size = static_cast<int>(std::lround(to_px(*e.style.height)));
    }
    const Rgba tint = tint_of(e);
    // The same picture again is neither loaded nor drawn anew.
    std::string picture = fmt::format("{}|{}|{}", e.asset_path, tint.css(), size);
    if (const std::string* shown = widget_string(widget, quarks().icon); shown == nullptr || *shown != picture) {
      set_icon_picture(widget, e.asset_path, tint, size);
      set_widget_string(widget, quarks().icon, std::move(picture));
    }
    icon_widget_set_rotation(widget, e.rotation_period);
    common(widget, e);
    hide_when_unlabelled(widget, e);
    return widget;
  }

  // An icon without a label is decoration: the texts beside it say what it
  // means, so assistive technology skips it instead of announcing an image
  // with no name.
  static void hide_when_unlabelled(GtkWidget* widget, const Element& e) {
    const bool hidden = e.accessible_label.empty();
    const gpointer mark = GINT_TO_POINTER(hidden ? 2 : 1);
    if (g_object_get_qdata(G_OBJECT(widget), quarks().hidden) == mark) {
      return;
    }
    gtk_accessible_update_state(GTK_ACCESSIBLE(widget), GTK_ACCESSIBLE_STATE_HIDDEN, hidden, -1);
    g_object_set_qdata(G_OBJECT(widget), quarks().hidden, mark);
  }

  void set_icon_picture(GtkWidget* widget, const std::string& asset_path, Rgba tint, int size) {
    std::span<const std::byte> svg;
    auto loaded = state.core().settings().assets->load(asset_path);
    std::optional<AssetBytes> bytes;
    if (!loaded) {
      QLOG_WARN(kLogTarget, "Could not load an icon", field("operation", "icon_load"), field("path", asset_path),
                display_field("error", loaded.error()));
    } else if (!loaded->has_value()) {
      QLOG_WARN(kLogTarget, "Icon not found", field("operation", "icon_load"), field("path", asset_path));
    } else {
      bytes = std::move(**loaded);
      svg = bytes->bytes();
    }
    icon_widget_set(widget, svg, tint, size);
  }

  // A button's children go in a centring box of ours, made once.
  void reconcile_button_content(GtkWidget* button, const Element& e, LayoutBox inner) {
    GtkWidget* child = gtk_button_get_child(GTK_BUTTON(button));
    if (child == nullptr || !is_flex_box(child)) {
      child = flex_box_new(GTK_ACCESSIBLE_ROLE_PRESENTATION);
      gtk_button_set_child(GTK_BUTTON(button), child);
    }
    inner.align_items = Align::Center;
    inner.justify = Justify::Center;
    set_layout_box(child, inner);
    reconcile_children(child, e.children);
  }

  GtkWidget* build_button(const Element& e, GtkWidget* widget) {
    if (widget == nullptr) {
      widget = gtk_button_new();
      gtk_widget_add_css_class(widget, "quillset-button");
      g_signal_connect(widget, "clicked", G_CALLBACK(on_button_clicked), nullptr);
    }
    static const char* variants[] = {"primary", "secondary", "danger", "ghost"};
    static const char* sizes[] = {"small", "medium", "large"};
    // Only a class that changes is touched: each change restyles the button.
    const char* variant = variants[static_cast<int>(e.variant)];
    const char* size = sizes[static_cast<int>(e.size)];
    for (const char* v : variants) {
      if (v != variant) gtk_widget_remove_css_class(widget, v);
    }
    for (const char* s : sizes) {
      if (s != size) gtk_widget_remove_css_class(widget, s);
    }
    if (!gtk_widget_has_css_class(widget, variant)) gtk_widget_add_css_class(widget, variant);
    if (!gtk_widget_has_css_class(widget, size)) gtk_widget_add_css_class(widget, size);
    if (e.children.empty()) {
      const char* current = gtk_button_get_label(GTK_BUTTON(widget));
      if (g_strcmp0(current, e.content.c_str()) != 0) {
        gtk_button_set_label(GTK_BUTTON(widget), e.content.c_str());
      }
    } else {
      LayoutBox inner;
      inner.gap = e.style.gap ? to_px(*e.style.gap) : 0;
      inner.width = LayoutLength{1, true};
      reconcile_button_content(widget, e, inner);
    }
    if (GtkWidget* child = gtk_button_get_child(GTK_BUTTON(widget))) {
      apply_style_class(child, padding_rules(e.style));
    }
    gtk_widget_set_sensitive(widget, !e.disabled);
    g_object_set_qdata_full(G_OBJECT(widget), quarks().click,
                            new ClickData{state.core().weak_from_this(), state.id(), e.click_handler},
                            [](gpointer data) { delete static_cast<ClickData*>(data); });
    common(widget, e);
    return widget;
  }

  GtkWidget* build_window_control(const Element& e, GtkWidget* widget) {
    if (widget == nullptr) {
      widget = gtk_button_new();
      gtk_widget_add_css_class(widget, "quillset-window-control");
      switch (e.control) {
        case WindowControl::Minimize:
          gtk_actionable_set_action_name(GTK_ACTIONABLE(widget), "window.minimize");
          gtk_button_set_icon_name(GTK_BUTTON(widget), "window-minimize-symbolic");
          break;
        case WindowControl::Maximize:
          gtk_actionable_set_action_name(GTK_ACTIONABLE(widget), "window.toggle-maximized");
          gtk_button_set_icon_name(GTK_BUTTON(widget), "window-maximize-symbolic");
          break;
        case WindowControl::Close:
          gtk_actionable_set_action_name(GTK_ACTIONABLE(widget), "window.close");
          gtk_button_set_icon_name(GTK_BUTTON(widget), "window-close-symbolic");
          break;
      }
    }
    if (!e.children.empty()) {
      reconcile_button_content(widget, e, LayoutBox{});
    }
    Element labelled = e;
    if (labelled.accessible_label.empty()) {
      switch (e.control) {
        case WindowControl::Minimize:
          labelled.accessible_label = "Minimize";
          break;
        case WindowControl::Maximize:
          labelled.accessible_label = "Maximize";
          break;
        case WindowControl::Close:
          labelled.accessible_label = "Close";
          break;
      }
    }
    common(widget, labelled);
    return widget;
  }
};

}  // namespace

void reconcile_children(WindowState& state, GtkWidget* parent, const std::vector<Element>& children) {
  Materialiser{state}.reconcile_children(parent, children);
}

}  // namespace quillset::gui::detail
